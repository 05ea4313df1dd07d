// Each small window as the shell shows it, in the real web view: the script runs in the window of
// the kind under test, has the shell show it through the program's own entry point, and checks
// what the page drew and what the X server says of the window. With QUENDA_SMOKE_SHOTS set, a
// screenshot of the window goes to that folder.
const s = window.smoke;
const kind = document.documentElement.dataset.window;
const titles = {
  launcher: 'Quenda launcher',
  hud: 'Quenda toast',
  indicator: 'Quenda indicator',
  'mic-indicator': 'Quenda microphone',
  recframe: 'Quenda recording frame',
  recbar: 'Quenda recording',
};
const ownWindow = s.windowId(titles[kind]);
const xwininfo = async (...args) => s.exec(['xwininfo', ...args, '-id', await ownWindow]);
// "shown" while the window is mapped and lies on the screen; the windows drawn ahead stay mapped
// off the screen while hidden.
const placement = async () => {
  const info = await xwininfo();
  const state = info.match(/Map State: (\w+)/)?.[1];
  if (!state) return 'missing';
  const read = (name) => field(info, name);
  const [x, y] = [read('Absolute upper-left X'), read('Absolute upper-left Y')];
  const onScreen = x + read('Width') > 0 && y + read('Height') > 0 && x < screen.width * devicePixelRatio && y < screen.height * devicePixelRatio;
  return state === 'IsViewable' && onScreen ? 'shown' : 'hidden';
};
async function untilPlacement(want, ms = 20000) {
  const end = Date.now() + ms * s.timeScale;
  let state = await placement();
  while (state !== want && Date.now() < end) {
    await s.sleep(100);
    state = await placement();
  }
  return state;
}
// Taken once the page's entrance has played and the X server shows the window drawn: a fixed
// wait ran past a toast's life under load, or came before a late paint.
async function shot() {
  if (!s.shots) return;
  const scale = window.devicePixelRatio;
  await s.settled();
  await s.untilDrawn(await ownWindow);
  await s.exec(['import', '-window', 'root', '-crop', cropOf(await xwininfo()), `${s.shots}/webkit-${kind}-x${scale}.png`]);
}
// A number xwininfo reports.
const field = (info, name) => Number(info.match(new RegExp(`${name}:\\s+(-?\\d+)`))?.[1] ?? 0);
// The window's rectangle on the root, as ImageMagick's crop geometry.
function cropOf(info) {
  const read = (name) => field(info, name);
  return `${read('Width')}x${read('Height')}+${read('Absolute upper-left X')}+${read('Absolute upper-left Y')}`;
}
const screenRect = () => [0, 0, Math.round(screen.width * devicePixelRatio), Math.round(screen.height * devicePixelRatio)];
// A recorded area of 640 × 360 logical pixels, 100 in from the top left.
const area = () => [100, 100, 740, 460].map((v) => Math.round(v * devicePixelRatio));

// The program's own replay and Voice Studio states may arrive later and hide an indicator again
// (Voice Studio reports itself off once it has looked at the devices): the state is handed to
// the shell until its window stays shown.
async function shownBy(entry, state) {
  let mapped = 'missing';
  for (let i = 0; i < 20 && mapped !== 'shown'; ++i) {
    await s.shell(entry, state);
    mapped = await untilPlacement('shown', 1000);
  }
  return mapped;
}

const checks = {
  async launcher() {
    await s.shell('launcher');
    // The launcher stays built between openings: it is open once it is no longer shut.
    await s.until(() => document.querySelector('.launcher:not(.shut) [aria-label="Quenda launcher"]'));
    const backdrop = () => document.querySelector('img.backdrop');
    await s.until(() => backdrop()?.complete && backdrop().naturalWidth > 0);
    const result = {
      mapped: await untilPlacement('shown'),
      backdrop: `${backdrop().naturalWidth}x${backdrop().naturalHeight}`,
      frameUrl: new URL(backdrop().src).pathname,
      items: document.querySelectorAll('[data-id]').length,
    };
    await shot();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    result.afterEscape = await untilPlacement('hidden');
    result.ok =
      result.mapped === 'shown' && result.backdrop !== '0x0' && result.frameUrl === '/frame' &&
      result.items >= 10 && result.afterEscape === 'hidden';
    return result;
  },

  async hud() {
    const title = '<img src=x onerror=alert(1)>';
    await s.shell('toast', { kind: 'success', title, detail: 'Saved to Clips' });
    await s.until(() => document.querySelector('.toast'));
    const result = {
      mapped: await untilPlacement('shown'),
      title: document.querySelector('.toast .title')?.textContent.trim(),
      markup: document.querySelectorAll('.toast img').length,
      glyph: document.querySelector('.glyph')?.dataset.glyph,
    };
    await shot();
    // A success toast lives 3.2 s, then leaves and asks the shell to hide its window.
    result.afterLifetime = await untilPlacement('hidden', 15000);
    result.ok =
      result.mapped === 'shown' && result.title === title && result.markup === 0 &&
      result.glyph === 'check' && result.afterLifetime === 'hidden';
    return result;
  },

  async indicator() {
    const mapped = await shownBy('indicator', { state: 'active', recording: true, saving: false });
    await s.until(() => document.querySelector('[data-recording="true"]'));
    const result = {
      mapped,
      label: document.querySelector('[aria-label]')?.getAttribute('aria-label'),
      rings: document.querySelectorAll('.ring').length,
    };
    await shot();
    result.ok = result.mapped === 'shown' && result.label === 'Replay active, recording' && result.rings > 0;
    return result;
  },

  async 'mic-indicator'() {
    const mapped = await shownBy('mic', { enabled: true, state: 'active' });
    const result = { mapped, glyph: document.querySelectorAll('.mic').length };
    await shot();
    result.ok = result.mapped === 'shown' && result.glyph > 0;
    return result;
  },

  async recframe() {
    await s.shell('recarea', { monitor: screenRect(), area: area() });
    await s.emit('rec://state', { phase: 'recording', startedAt: Date.now() });
    await s.until(() => {
      const frame = document.querySelector('.frame')?.getBoundingClientRect();
      return frame && Math.round(frame.width) === 640 && Math.round(frame.height) === 360;
    });
    // Without a compositor the window keeps only the band outside the area (extents "WxH+X+Y");
    // the shell may cut it a moment after the window shows.
    const band = 4 * devicePixelRatio;
    const [left, top, right, bottom] = area();
    const expected = [right - left + 2 * band, bottom - top + 2 * band, left - band, top - band];
    const readShape = async () =>
      (await xwininfo('-shape')).match(/Window shape extents:\s+(\d+)x(\d+)\+(\d+)\+(\d+)/)?.slice(1).map(Number) ?? null;
    const result = { mapped: await untilPlacement('shown'), shape: await readShape(), expected };
    for (let i = 0; i < 100 * s.timeScale && String(result.shape) !== String(expected); ++i) {
      await s.sleep(100);
      result.shape = await readShape();
    }
    await shot();
    result.ok = result.mapped === 'shown' && String(result.shape) === String(result.expected);
    return result;
  },

  async recbar() {
    await s.shell('recarea', { monitor: screenRect(), area: area() });
    await s.emit('rec://state', { phase: 'recording', startedAt: Date.now() - 5000 });
    await s.until(() => document.querySelector('[data-phase="recording"] .stop'));
    const result = {
      mapped: await untilPlacement('shown'),
      time: document.querySelector('.time')?.textContent.trim(),
    };
    await shot();
    document.querySelector('.stop').click();
    let calls = [];
    for (let i = 0; i < 50 * s.timeScale && !calls.some((c) => c.cmd === 'rec_stop'); ++i) {
      await s.sleep(100);
      calls = await s.commands();
    }
    result.stop = calls.find((c) => c.cmd === 'rec_stop') ?? null;
    result.ok = result.mapped === 'shown' && /^0:0\d$/.test(result.time ?? '') && result.stop?.discard === false;
    return result;
  },
};

try {
  const result = await checks[kind]();
  await s.done({ ...result, ok: result.ok && s.errors.length === 0, kind, scale: devicePixelRatio, errors: s.errors });
} catch (error) {
  await s.done({ ok: false, kind, error: String(error?.message || error), errors: s.errors });
}
