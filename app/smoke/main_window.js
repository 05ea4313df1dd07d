// The main window as a new user tries it: every page from the side bar, the clips folder chooser,
// and "Close to tray". With QUENDA_SMOKE_SHOTS set, screenshots of the window go to that folder.
const s = window.smoke;
const shots = s.shots;
const windowId = await s.windowId('Quenda');
const shot = (name) => s.exec(['import', '-window', windowId, `${shots}/webkit-${name}.png`]);
const checks = {};
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? '';
const navRow = (label) =>
  [...document.querySelectorAll('.nav .row')].find((row) => row.querySelector('.label')?.textContent.trim() === label);

try {
  await s.until(() => document.querySelector('.replay-page'));
  for (const label of ['Clips', 'Audio', 'Key Remap', 'Screen Capture', 'Settings', 'Instant Replay']) {
    navRow(label).click();
    await s.until(() => text('h1') === label);
    if (shots) {
      await s.settled();
      await s.untilDrawn(windowId);
      await shot(label.toLowerCase().replace(/\s+/g, '-'));
    }
  }
  checks.pages = 'opened';

  navRow('Settings').click();
  await s.until(() => document.querySelector('.settings'));
  const before = text('.actionbar');
  s.click('Change…');
  let chooser = '';
  for (let i = 0; i < 100 * s.timeScale && !chooser; ++i) {
    chooser = (await s.exec(['xdotool', 'search', '--onlyvisible', '--name', 'Choose the clips folder'])).trim();
    if (!chooser) await s.sleep(100);
  }
  checks.chooser = chooser ? 'shown' : 'missing';
  if (chooser) {
    const id = chooser.split('\n')[0];
    await s.sleep(500);
    if (shots) await s.exec(['import', '-window', id, `${shots}/webkit-folder-chooser.png`]);
    await s.exec(['xdotool', 'windowfocus', '--sync', id]);
    await s.exec(['xdotool', 'key', '--clearmodifiers', 'Escape']);
    for (let i = 0; i < 100 * s.timeScale; ++i) {
      if (!(await s.exec(['xdotool', 'search', '--onlyvisible', '--name', 'Choose the clips folder'])).trim()) break;
      await s.sleep(100);
    }
  }
  await s.sleep(300);
  checks.afterEscape = text('.actionbar') === before ? 'unchanged' : text('.actionbar');

  s.click('Close to tray');
  let state = '';
  for (let i = 0; i < 50 * s.timeScale && !state.includes('IsUnMapped'); ++i) {
    state = await s.exec(['xwininfo', '-id', windowId]);
    await s.sleep(100);
  }
  checks.closeToTray = state.includes('IsUnMapped') ? 'unmapped' : state;

  const ok =
    s.errors.length === 0 &&
    checks.chooser === 'shown' &&
    checks.afterEscape === 'unchanged' &&
    checks.closeToTray === 'unmapped';
  await s.done({ ok, checks, errors: s.errors });
} catch (error) {
  const page = document.querySelector('.page')?.textContent.trim().slice(0, 200) ?? location.href + ' ' + [...document.scripts].map((x) => x.src + ':' + x.type).join(',');
  await s.done({ ok: false, checks, error: String(error?.message || error), page, errors: s.errors });
}
