// The "shot" window in WebKitGTK: the backend freezes a screen painted one colour, the overlay
// reads the BMP's pixels back from its canvas and acknowledges it; Enter then hands the pixels
// over and the clipboard holds them as a PNG. With QUENDA_SMOKE_SHOTS set, screenshots of the
// screen in the select phase and in the edit phase with a rectangle drawn go to that folder.
const s = window.smoke;
const checks = { starts: s.starts };
const phase = () => document.querySelector('.overlay')?.dataset.phase;
const press = (type, x, y, target = window) =>
  target.dispatchEvent(new PointerEvent(type, { clientX: x, clientY: y, button: 0, bubbles: true }));
const shot = (name) => s.shots && s.exec(['import', '-window', 'root', `${s.shots}/webkit-shot-${name}.png`]);
// On a loaded machine the picture may take longer than the backend's 3.5 s watchdog, which then
// rightly resets the overlay and reloads this page: the user would press the key again, and this
// script starts again.
const TRIES = 3;
try {
  if (s.starts > TRIES) throw new Error(`the overlay was reset at each of ${TRIES} tries`);
  await s.exec(['xsetroot', '-solid', '#10c050']);
  // The host showed this window; the overlay opens only from a hidden one.
  await s.call('shot_cancel', {});
  // The focus leaving the hidden window must not reach the overlay that opens next.
  await s.sleep(1000);
  await s.call('shot_take', { kind: 'area' });
  await s.until(() => phase() === 'select');
  const backdrop = document.querySelector('canvas.frozen');
  await s.until(() => backdrop.width !== 300 || phase() !== 'select', 10000);
  checks.afterLoad = phase();
  const pixel = Array.from(backdrop.getContext('2d').getImageData(5, 5, 1, 1).data);
  checks.pixel = pixel.join(',');
  checks.size = `${backdrop.width}x${backdrop.height}`;
  await s.sleep(4000);
  // Without shot_ready the backend would have reset the overlay by now.
  checks.stillOpen = phase() === 'select';
  await shot('select');
  document.querySelector('.stage').dispatchEvent(
    new PointerEvent('pointerdown', { clientX: 20, clientY: 20, button: 0, bubbles: true }),
  );
  window.dispatchEvent(new PointerEvent('pointermove', { clientX: 120, clientY: 80 }));
  window.dispatchEvent(new PointerEvent('pointerup', { clientX: 120, clientY: 80, button: 0 }));
  await s.until(() => phase() === 'edit');
  if (s.shots) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'r' }));
    press('pointerdown', 40, 30, document.querySelector('.stage'));
    press('pointermove', 100, 70);
    press('pointerup', 100, 70);
    await s.settled();
    await shot('edit');
  }
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
  await s.until(() => phase() === 'idle');
  let pasted = '';
  for (let i = 0; i < 100 * s.timeScale && !pasted; ++i) {
    pasted = await s.exec(['sh', '-c', 'xclip -selection clipboard -t TARGETS -o']);
    if (!pasted.includes('image/png')) pasted = '';
    if (!pasted) await s.sleep(100);
  }
  checks.clipboard = pasted.includes('image/png') ? 'image/png' : 'missing';
  const ok = checks.pixel === '16,192,80,255' && checks.stillOpen && checks.clipboard === 'image/png';
  await s.done({ ok, checks, errors: s.errors });
} catch (e) {
  // WebKit's stack leaves out the message, which names the wait that ran out.
  await s.done({ ok: false, checks, error: `${e}\n${e?.stack}`, errors: s.errors });
}
