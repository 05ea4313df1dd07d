// The Audio page as a new user tries it, on the machine's sound server with "Speakers" and
// "Headphones" outputs and a VB-CABLE pair: the speakers are offered and the cable is not, the speakers fader sets the
// default output's volume, and "Fine-tune & setup…" opens the Voice Studio view. With
// QUENDA_SMOKE_SHOTS set, screenshots of the window go to that folder.
const s = window.smoke;
const shots = s.shots;
const checks = {};
const modules = [];
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? '';
const navRow = (label) =>
  [...document.querySelectorAll('.nav .row')].find((row) => row.querySelector('.label')?.textContent.trim() === label);
const lane = (name) => [...document.querySelectorAll('.lane')].find((l) => l.getAttribute('aria-label') === name);
const pactl = (...args) => s.exec(['pactl', ...args]);
let windowId = '';
const shot = async (name) => {
  if (!shots) return;
  await s.sleep(400);
  await s.exec(['import', '-window', windowId, `${shots}/webkit-${name}.png`]);
};

try {
  for (const args of [
    ['module-null-sink', 'sink_name=quenda_speakers', 'sink_properties=device.description=Speakers'],
    // A second output of its own, so that a device can be added whatever other tests left behind.
    ['module-null-sink', 'sink_name=quenda_headphones', 'sink_properties=device.description=Headphones'],
    ['module-null-sink', 'sink_name=quenda_cable', 'sink_properties=device.description="CABLE Input (VB-Audio Virtual Cable)"'],
    ['module-remap-source', 'master=quenda_cable.monitor', 'source_name=quenda_cable_out',
      'source_properties=device.description="CABLE Output (VB-Audio Virtual Cable)"'],
  ]) {
    modules.push((await pactl('load-module', ...args)).trim());
  }
  await pactl('set-default-sink', 'quenda_speakers');
  await pactl('set-sink-volume', 'quenda_speakers', '100%');
  windowId = shots ? await s.windowId('Quenda') : '';

  await s.until(() => document.querySelector('.replay-page'));
  navRow('Audio').click();
  await s.until(() => text('h1') === 'Audio');
  // The device lists come from a short-lived capture engine.
  await s.until(() => lane('Speakers'), 30000);
  await s.sleep(1500);
  await shot('audio-page');
  const offered = [...document.querySelectorAll('.lane')].map((l) => l.getAttribute('aria-label'));
  checks.lanes = offered.join(', ');
  // The choices of a device picker, read from its opened list.
  const choices = async (name) => {
    document.querySelector(`[role="combobox"][aria-label="${name}"]`).click();
    // A picker with nothing to offer does not open.
    await s.sleep(300);
    const list = [...document.querySelectorAll(`[role="listbox"][aria-label="${name}"] [role="option"]`)];
    const labels = list.map((o) => o.textContent.trim());
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await s.sleep(200);
    return labels;
  };
  const microphones = await choices('My voice device');
  checks.microphones = microphones.join(', ');
  // The program may have listed the devices before the outputs above were made.
  if (!document.querySelector('.add-lane')) s.click('Refresh devices');
  await s.until(() => document.querySelector('.add-lane'), 30000);
  document.querySelector('.add-lane').click();
  await s.until(() => document.querySelectorAll('.lane').length === 5);
  const extra = document.querySelectorAll('.lane')[3].getAttribute('aria-label');
  const outputs = await choices(`${extra} device`);
  await shot('audio-added-device');
  checks.outputs = outputs.join(', ');
  checks.speakersOffered = outputs.includes('Speakers') ? 'yes' : 'no';
  checks.cableOffered = [...microphones, ...outputs, extra].some((n) => /cable/i.test(n)) ? 'yes' : 'no';
  document.querySelector(`button[aria-label="Remove ${extra}"]`).click();
  await s.until(() => document.querySelectorAll('.lane').length === 4);

  const fader = document.querySelector('input[aria-label="Speakers volume"]');
  checks.faderMax = fader?.max ?? 'missing';
  fader.value = '40';
  fader.dispatchEvent(new Event('input', { bubbles: true }));
  let volume = '';
  for (let i = 0; i < 50 * s.timeScale && !volume.includes(' 40%'); ++i) {
    volume = await pactl('get-sink-volume', '@DEFAULT_SINK@');
    await s.sleep(100);
  }
  checks.windowsVolume = volume.includes(' 40%') ? '40%' : volume.trim();

  s.click('Effects');
  await s.until(() => document.body.textContent.includes('My voice · Effects'));
  await shot('audio-voice-lane');
  s.click('Fine-tune & setup…');
  await s.until(() => document.querySelector('[role="dialog"][aria-label="My voice settings"]'));
  await s.until(() => document.body.textContent.includes('Your audio route'));
  checks.voiceDialog = 'open';
  // The sheet fades in; a loaded machine draws its first frames late.
  await s.sleep(3000);
  await shot('voice-studio');

  const ok =
    s.errors.length === 0 &&
    checks.lanes === 'My voice, PC sound, Speakers, Call mic' &&
    checks.cableOffered === 'no' &&
    checks.speakersOffered === 'yes' &&
    checks.faderMax === '100' &&
    checks.windowsVolume === '40%' &&
    checks.voiceDialog === 'open';
  for (const id of modules.reverse()) await pactl('unload-module', id);
  await s.done({ ok, checks, errors: s.errors });
} catch (error) {
  for (const id of modules.reverse()) await pactl('unload-module', id);
  const page = document.querySelector('.page')?.textContent.trim().slice(0, 300) ?? '';
  await s.done({ ok: false, checks, error: String(error?.message || error), page, errors: s.errors });
}
