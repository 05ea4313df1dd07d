import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const T0 = new Date('2026-03-01T12:00:00Z').getTime();

// Opens a window kind under a fake clock that stands still once its events are listened to.
async function openKind(kind, events, replies = {}, viewport = { width: 420, height: 140 }) {
  const page = await browser.open(`#${kind}`, { ...fixture(), ...replies }, viewport);
  await page.clock.install({ time: T0 });
  await page.reload();
  await page.waitForFunction((names) => names.every((n) => window.__fake.listened.has(n)), events);
  await page.clock.pauseAt(T0 + 10_000);
  await page.clock.runFor(1);
  return page;
}

const emit = (page, event, payload = null) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const attr = (page, selector, name) => page.locator(selector).getAttribute(name);

describe('toast', () => {
  const toast = (kind, title = 'Clip saved', detail = '1:00') => ({ kind, title, detail });

  it('a second toast replaces the card at once without the build-up, and the window hides after its lifetime', async () => {
    const page = await openKind('hud', ['hud://toast']);
    await emit(page, 'hud://toast', toast('warning', 'Disk nearly full'));
    assert.match(await attr(page, '.toast', 'class'), /build-up/);
    await page.clock.runFor(2000);
    await emit(page, 'hud://toast', toast('success', 'Saved'));
    assert.doesNotMatch(await attr(page, '.toast', 'class'), /build-up/);
    assert.equal(await page.locator('.toast .title').textContent(), 'Saved');
    await page.clock.runFor(3200 + 379);
    assert.match(await attr(page, '.toast', 'class'), /leaving/);
    assert.deepEqual(await calls(page, 'hide_toast'), []);
    await page.clock.runFor(1);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.deepEqual(await calls(page, 'hide_toast'), [{}]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('a toast arriving while the card leaves builds up again and keeps the window', async () => {
    const page = await openKind('hud', ['hud://toast']);
    await emit(page, 'hud://toast', toast('success'));
    await page.clock.runFor(3200 + 200);
    await emit(page, 'hud://toast', toast('error', 'Could not save'));
    assert.match(await attr(page, '.toast', 'class'), /build-up/);
    await page.clock.runFor(1000);
    assert.deepEqual(await calls(page, 'hide_toast'), []);
    await page.close();
  });

  it('labels kinds, lives 30 s while saving and shows a neutral kind as Quenda with the info glyph', async () => {
    const page = await openKind('hud', ['hud://toast']);
    await emit(page, 'hud://toast', toast('neutral', 'Hello'));
    assert.equal(await page.locator('.toast .label').textContent(), 'Quenda');
    assert.equal(await attr(page, '.glyph', 'data-glyph'), 'info');
    await emit(page, 'hud://toast', toast('saving', 'Saving clip'));
    assert.equal(await page.locator('.toast .label').textContent(), 'Saving');
    assert.equal(await attr(page, '.glyph', 'data-glyph'), 'spinner');
    await page.clock.runFor(29_999);
    assert.doesNotMatch(await attr(page, '.toast', 'class'), /leaving/);
    await page.clock.runFor(1 + 380);
    assert.deepEqual(await calls(page, 'hide_toast'), [{}]);
    await page.close();
  });

  it('shows a picture with its tick instead of the glyph', async () => {
    const page = await openKind('hud', ['hud://toast']);
    await emit(page, 'hud://toast', {
      ...toast('shot', 'Screenshot', 'Copied'),
      image: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=',
    });
    assert.equal(await page.locator('.picture img').count(), 1);
    assert.equal(await page.locator('.glyph').count(), 0);
    await page.close();
  });

  it('lays the blocks out the same way at every opening, all shown by 314 ms', async () => {
    const page = await openKind('hud', ['hud://toast']);
    const delays = () =>
      page.$$eval('.blocks i', (blocks) => blocks.map((b) => parseInt(b.style.getPropertyValue('--show'), 10)));
    await emit(page, 'hud://toast', toast('success'));
    const first = await delays();
    await page.clock.runFor(3200 + 380);
    await emit(page, 'hud://toast', toast('success'));
    const second = await delays();
    assert.equal(first.length, 264);
    assert.deepEqual(first, second);
    assert.ok(Math.max(...first) <= 314);
    await page.close();
  });

  it('renders outside text as text', async () => {
    const page = await openKind('hud', ['hud://toast']);
    const markup = '<img src=x onerror=alert(1)>';
    await emit(page, 'hud://toast', toast('success', markup, '<b>bold</b>'));
    assert.equal(await page.locator('.toast .title').textContent(), markup);
    assert.equal(await page.locator('.toast .detail').textContent(), '<b>bold</b>');
    assert.equal(await page.locator('.words img, .words b').count(), 0);
    await page.close();
  });
});

describe('replay indicator', () => {
  it('keeps the saved flash until 1.5 s after the last save', async () => {
    const page = await openKind('indicator', ['indicator://state', 'indicator://saved'], {}, { width: 44, height: 44 });
    assert.equal(await attr(page, '.bead', 'data-shown'), 'active');
    await emit(page, 'indicator://saved');
    await page.clock.runFor(1000);
    await emit(page, 'indicator://saved');
    await page.clock.runFor(1499);
    assert.equal(await attr(page, '.bead', 'data-shown'), 'saved');
    assert.equal(await attr(page, '.bead', 'aria-label'), 'Replay saved');
    await page.clock.runFor(1);
    assert.equal(await attr(page, '.bead', 'data-shown'), 'active');
    await page.close();
  });

  it('shows the recovering glyph while starting and says when it records', async () => {
    const page = await openKind('indicator', ['indicator://state', 'indicator://saved'], {}, { width: 44, height: 44 });
    await emit(page, 'indicator://state', { state: 'starting', recording: false, saving: null });
    assert.equal(await attr(page, '.bead', 'data-shown'), 'recovering');
    assert.equal(await page.locator('.ring.middle').count(), 1);
    await emit(page, 'indicator://state', { state: 'active', recording: true, saving: null });
    assert.equal(await attr(page, '.bead', 'aria-label'), 'Replay active, recording');
    assert.equal(await page.locator('.recording').count(), 1);
    await emit(page, 'indicator://state', { state: 'error', recording: false });
    assert.equal(await page.locator('.ring.fast').count(), 1);
    await page.close();
  });
});

describe('microphone indicator', () => {
  const MIC = ['voice://state', 'voice://meters', 'app://settings'];
  const voice = (state, muted = false) => ({
    state,
    message: '',
    enabled: true,
    devices: null,
    meters: null,
    activeConfig: { muted },
  });
  const opacity = (page) => page.locator('.mic').evaluate((e) => Number(e.style.opacity));

  it('listens in order before it asks for the state', async () => {
    const page = await openKind('mic-indicator', MIC, {}, { width: 44, height: 44 });
    const order = await page.evaluate(() => window.__fake.sent.map((m) => m.event ?? m.cmd));
    assert.deepEqual(order, [...MIC, 'get_state']);
    assert.equal(await attr(page, '.mic', 'data-state'), 'disabled');
    assert.equal(await attr(page, '.mic', 'aria-label'), 'Microphone reconnecting');
    await page.close();
  });

  it('follows the meter, falls back after 650 ms and dims while recovering', async () => {
    const page = await openKind('mic-indicator', MIC, {}, { width: 44, height: 44 });
    await emit(page, 'voice://state', voice('active'));
    for (const [db, level] of [
      [-12, 1],
      [-36, 0.64],
      [null, 0.28],
    ]) {
      await emit(page, 'voice://meters', { inputDb: -20, outputDb: db, inputClip: false });
      assert.ok(Math.abs((await opacity(page)) - level) < 1e-9, `${db} dB`);
    }
    await emit(page, 'voice://meters', { inputDb: -20, outputDb: -12, inputClip: false });
    assert.match(await attr(page, '.mic', 'class'), /rising/);
    await page.clock.runFor(649);
    assert.equal(await opacity(page), 1);
    await page.clock.runFor(1);
    assert.equal(await opacity(page), 0.28);
    assert.equal(await attr(page, '.mic', 'aria-label'), 'Microphone active');

    await emit(page, 'voice://state', voice('recovering'));
    assert.equal(await opacity(page), 0.85);
    assert.equal(await page.locator('.slash').count(), 1);
    assert.equal(await attr(page, '.mic', 'aria-label'), 'Microphone reconnecting');
    await emit(page, 'voice://state', voice('active', true));
    assert.equal(await attr(page, '.mic', 'aria-label'), 'Microphone muted');
    assert.equal(await attr(page, '.mic', 'data-muted'), 'true');
    await page.close();
  });

  it('resets when the indicator is turned off in the settings', async () => {
    const page = await openKind('mic-indicator', MIC, {}, { width: 44, height: 44 });
    await emit(page, 'voice://state', voice('active'));
    await emit(page, 'voice://meters', { inputDb: -20, outputDb: -12, inputClip: false });
    await emit(page, 'app://settings', { ...fixture().get_state.settings, showMicIndicator: false });
    assert.equal(await opacity(page), 0.28);
    await page.close();
  });
});

describe('recording frame and bar', () => {
  it('frames the area in layout pixels at scale 1.5 and keeps the countdown number', async () => {
    const page = await openKind('recframe', ['recframe://area', 'rec://state'], {}, { width: 1280, height: 720 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setDeviceMetricsOverride', {
      width: 1280,
      height: 720,
      deviceScaleFactor: 1.5,
      mobile: false,
    });
    await emit(page, 'recframe://area', { full: false, h: 900, w: 1500, x: 150, y: 60 });
    assert.equal(await page.locator('.frame').count(), 0, 'idle draws nothing');
    await emit(page, 'rec://state', { phase: 'countdown', startedAt: 0, n: 2 });
    const box = await page
      .locator('.frame')
      .evaluate((e) => [e.style.left, e.style.top, e.style.width, e.style.height]);
    assert.deepEqual(box, ['100px', '40px', '1000px', '600px']);
    // Its outline and shadow lie outside the area: the box itself draws nothing inside.
    const drawn = await page.locator('.frame').evaluate((e) => {
      const style = getComputedStyle(e);
      return [style.borderTopWidth, style.outlineOffset, style.backgroundColor];
    });
    assert.deepEqual(drawn, ['0px', '0px', 'rgba(0, 0, 0, 0)']);
    assert.equal(await page.locator('.count').textContent(), '2');
    await emit(page, 'rec://state', { phase: 'countdown', startedAt: 0 });
    assert.equal(await page.locator('.count').textContent(), '2');
    await emit(page, 'rec://state', { phase: 'recording', startedAt: T0 });
    assert.match(await attr(page, '.frame', 'class'), /live/);
    await page.close();
  });

  it('asks its window to keep only the pill it draws', async () => {
    const page = await openKind('recbar', ['rec://state', 'rec://progress'], {}, { width: 340, height: 60 });
    await emit(page, 'rec://state', { phase: 'recording', startedAt: 0 });
    const pill = await page.locator('.bar').evaluate((e) => {
      const box = e.getBoundingClientRect();
      return {
        x: Math.floor(box.left),
        y: Math.floor(box.top),
        right: Math.ceil(box.right),
        bottom: Math.ceil(box.bottom),
      };
    });
    await page.waitForFunction(
      (want) => window.__fake.sent.some((m) => m.op === 'shape' && m.x === want.x && m.x + m.width === want.right),
      pill,
    );
    const shape = await page.evaluate(() => window.__fake.sent.filter((m) => m.op === 'shape').at(-1));
    assert.deepEqual(
      [shape.y, shape.y + shape.height, shape.radius],
      [pill.y, pill.bottom, Math.floor((pill.bottom - pill.y) / 2)],
    );
    await page.close();
  });

  it('runs the bar through its phases and stops with or without discarding', async () => {
    const page = await openKind('recbar', ['rec://state', 'rec://progress'], {}, { width: 320, height: 56 });
    assert.deepEqual(await calls(page, 'rec_state'), [{}]);
    await emit(page, 'rec://state', { phase: 'countdown', startedAt: 0, n: 2 });
    assert.equal(await page.locator('.ring').textContent(), '2');
    assert.equal(await page.locator('.text').textContent(), 'Recording in 2…');
    await page.getByRole('button', { name: 'Cancel' }).click();

    await emit(page, 'rec://state', { phase: 'starting', startedAt: 0 });
    assert.equal(await page.locator('.text').textContent(), 'Starting…');

    await emit(page, 'rec://state', { phase: 'recording', startedAt: 0 });
    assert.equal(await page.locator('.time').textContent(), '0:00');
    const now = await page.evaluate(() => Date.now());
    await emit(page, 'rec://state', { phase: 'recording', startedAt: now - 64_900 });
    await page.clock.runFor(250);
    assert.equal(await page.locator('.time').textContent(), '1:05');
    await page.getByRole('button', { name: 'Discard recording' }).click();
    await page.getByRole('button', { name: 'Stop' }).click();
    await page.clock.runFor(1);
    assert.deepEqual(await calls(page, 'rec_stop'), [{ discard: true }, { discard: true }, { discard: false }]);

    await emit(page, 'rec://state', { phase: 'finishing', startedAt: 0, gif: true });
    assert.equal(await page.locator('.text').textContent(), 'Making your GIF…');
    await emit(page, 'rec://state', { phase: 'finishing', startedAt: 0, online: 'Discord' });
    assert.equal(await page.locator('.text').textContent(), 'Saving · then shrinking for Discord…');
    await emit(page, 'rec://progress', 0.374);
    assert.equal(await page.locator('.text').textContent(), 'Shrinking for Discord · 37%');
    await emit(page, 'rec://state', { phase: 'finishing', startedAt: 0, online: 'Discord' });
    assert.equal(await page.locator('.text').textContent(), 'Saving · then shrinking for Discord…');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
