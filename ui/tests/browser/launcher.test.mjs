import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { replayState } from '../backend-records.mjs';
import { fixture, settings } from './fixture.mjs';
import { redirectImages, startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const T0 = new Date('2026-03-01T12:00:00Z').getTime();
const EVENTS = [
  'launcher://open',
  'launcher://release',
  'launcher://close',
  'app://settings',
  'replay://state',
  'replay://status',
];
const CENTRE = { x: 640, y: 400 };

const replay = (state = 'active', extra = {}) =>
  replayState({ state, status: { bufferedSeconds: 45, replay: true }, source: 'game', ...extra });

// Opens the launcher window under a fake clock, without the reduced motion of the fixture's settings.
async function openLauncher(replies = {}, prepare = undefined) {
  const page = await browser.open('#launcher', { ...fixture(), ...replies }, undefined, prepare);
  await page.clock.install({ time: T0 });
  await page.reload();
  await page.waitForFunction((names) => names.every((n) => window.__fake.listened.has(n)), EVENTS);
  await page.clock.pauseAt(T0 + 10_000);
  await page.clock.runFor(1);
  return page;
}

const emit = (page, event, payload = null) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const showWheel = async (page, payload = {}) => {
  await emit(page, 'launcher://open', {
    frame: 1765800000123,
    replay: replay(),
    style: 'radial',
    cursor: CENTRE,
    size: { w: 1280, h: 800 },
    ...payload,
  });
  await page.clock.runFor(1);
};
const point = (page, dx, dy) => page.mouse.move(CENTRE.x + dx, CENTRE.y + dy);
const hub = (page) => page.locator('.hub').evaluate((e) => [...e.children].map((c) => c.textContent));
const menu = (page) => page.getByRole('menu', { name: 'Quenda launcher' });

// The frozen picture from a loopback host that holds it until `sent` resolves.
const FRAME_HOST = 'http://quenda-frame.test';
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);
const heldPicture = (sent) => async (page) => {
  await page.addInitScript(redirectImages, { from: 'quenda://localhost', to: FRAME_HOST });
  await page.route(`${FRAME_HOST}/**`, async (route) => {
    await sent;
    await route.fulfill({ body: PIXEL, contentType: 'image/png' });
  });
};
const dimming = (page) => page.locator('.dim').evaluate((e) => getComputedStyle(e).backgroundImage);

describe('launcher wheel', () => {
  it('shows the wheel at once and dims the screen once the frozen picture is decoded', async () => {
    let send;
    const sent = new Promise((resolve) => (send = resolve));
    const page = await openLauncher({}, heldPicture(sent));
    await showWheel(page);
    await page.clock.runFor(100);
    assert.equal(await menu(page).count(), 1);
    assert.equal(await dimming(page), 'none');
    send();
    for (let tries = 0; tries < 100 && !(await dimming(page)).includes('radial-gradient'); ++tries) {
      await page.clock.runFor(16);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.match(await dimming(page), /radial-gradient/);
    await page.close();
  });

  it('shows an idle replay pill whole, in the pill row above the wheel', async () => {
    const page = await openLauncher();
    await showWheel(page, { replay: replay('disabled') });
    const pill = page.locator('.pill').first();
    assert.equal(await pill.textContent(), 'Replay off');
    const [pillBox, textWidth] = await pill.evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return [e.getBoundingClientRect().toJSON(), range.getBoundingClientRect().width];
    });
    assert.ok(pillBox.width >= textWidth, `pill ${pillBox.width} px wide for ${textWidth} px of text`);
    assert.ok(Math.abs(pillBox.y + pillBox.height / 2 - (CENTRE.y - 264)) < 1, 'centred 264 px above the wheel');
    await page.close();
  });

  it('is placed again when the window takes the display size after the opening', async () => {
    const page = await openLauncher();
    await page.setViewportSize({ width: 200, height: 200 });
    await showWheel(page, { cursor: { x: 10, y: 10 } });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.clock.runFor(1);
    const at = await page.locator('.wheel').evaluate((e) => [e.style.left, e.style.top]);
    assert.deepEqual(at, ['284px', '284px']);
    await page.close();
  });

  it('stays open after a tap and runs the slice clicked then', async () => {
    const page = await openLauncher();
    await showWheel(page);
    await page.clock.runFor(100);
    await emit(page, 'launcher://release');
    await page.clock.runFor(500);
    assert.equal(await menu(page).count(), 1);
    await page.mouse.click(CENTRE.x, CENTRE.y - 154);
    await page.clock.runFor(1);
    assert.deepEqual(await calls(page, 'launcher_action'), [{ action: 'save' }]);
    assert.equal(await menu(page).count(), 0);
    // Chromium knows nothing of the app's image scheme, so only the backdrop may fail to load.
    assert.deepEqual(
      page.errors.filter((e) => !String(e).includes('ERR_UNKNOWN_URL_SCHEME')),
      [],
    );
    await page.close();
  });

  // The page is slow to hear of keys while it draws the opening: the hotkey's Alt going up reaches
  // it past the tap time, before the shell's release of the tap.
  it('stays open after a tap whose modifier the page heard go up late', async () => {
    const page = await openLauncher();
    await showWheel(page);
    await page.clock.runFor(300);
    await page.keyboard.down('Alt');
    await page.keyboard.up('Alt');
    await emit(page, 'launcher://release', { heldMs: 14 });
    await page.clock.runFor(500);
    assert.equal(await menu(page).count(), 1);
    assert.deepEqual(await calls(page, 'hide_launcher'), []);
    await page.close();
  });

  it('held on an unavailable Save clip and released, closes 150 ms later without an action', async () => {
    const page = await openLauncher();
    await showWheel(page, { replay: replay('disabled') });
    await point(page, 0, -100);
    assert.deepEqual(await hub(page), ['Save clip', 'Not available right now', 'release to open']);
    await page.clock.runFor(300);
    await emit(page, 'launcher://release');
    await page.clock.runFor(149);
    assert.deepEqual(await calls(page, 'hide_launcher'), []);
    await page.clock.runFor(1);
    assert.deepEqual(await calls(page, 'hide_launcher'), [{}]);
    assert.deepEqual(await calls(page, 'launcher_action'), []);
    assert.equal(await menu(page).count(), 0);
    await page.close();
  });

  it('selects by pointing, and a click far out closes', async () => {
    const page = await openLauncher();
    await showWheel(page);
    await point(page, 0, -69);
    assert.deepEqual(await hub(page), ['Quenda', 'Point at a tool', 'release here to cancel']);
    await point(page, 0, 100);
    assert.equal(await page.locator('.slice.selected').getAttribute('data-id'), 'displays');
    await page.mouse.click(CENTRE.x, CENTRE.y + 353);
    await page.clock.runFor(150);
    assert.deepEqual(await calls(page, 'hide_launcher'), [{}]);
    await page.close();
  });

  for (const key of ['ArrowLeft', 'ArrowRight']) {
    it(`${key} with nothing selected selects Save clip`, async () => {
      const page = await openLauncher();
      await showWheel(page);
      await page.keyboard.press(key);
      assert.equal(await page.locator('.slice.selected').getAttribute('data-id'), 'save');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(page, 'launcher_action'), [{ action: 'save' }]);
      await page.close();
    });
  }

  for (const [name, closeBy] of [
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['focus loss', (page) => page.evaluate(() => window.dispatchEvent(new Event('blur')))],
    ['the shell', (page) => emit(page, 'launcher://close')],
  ]) {
    it(`closes on ${name}`, async () => {
      const page = await openLauncher();
      await showWheel(page);
      await closeBy(page);
      await page.clock.runFor(150);
      assert.deepEqual(await calls(page, 'hide_launcher'), [{}]);
      await page.close();
    });
  }

  it('keeps the wheel built between openings and plays its entrance again at each', async () => {
    const page = await openLauncher();
    await showWheel(page);
    await page.locator('.ring').evaluate((ring) => (ring.dataset.first = 'yes'));
    await page.keyboard.press('Escape');
    await page.clock.runFor(150);
    assert.equal(await menu(page).count(), 0);
    assert.equal(await page.locator('.ring').evaluate((ring) => ring.getAnimations().length), 0);
    await showWheel(page, { frame: 1765800000456 });
    assert.equal(await menu(page).count(), 1);
    const ring = await page.locator('.ring').evaluate((e) => [e.dataset.first, e.getAnimations().length]);
    assert.deepEqual(ring, ['yes', 1]);
    assert.equal(await page.locator('.launcher').evaluate((e) => getComputedStyle(e).opacity), '1');
    assert.match(await page.locator('.backdrop').getAttribute('src'), /\/frame\?t=1765800000456$/);
    await page.close();
  });

  it('writes the items from the replay, settings and recorder states', async () => {
    const page = await openLauncher({ rec_state: { phase: 'recording', startedAt: T0 } });
    assert.equal(await page.locator('.below').isVisible(), false);
    await showWheel(page, { replay: replay('active', { recording: true, recordingSeconds: 65, game: '<b>Game</b>' }) });
    assert.equal(
      await page.locator('.below').textContent(),
      `Hold ${settings.hotkeyLauncher}, point, release · or click a slice · ← → Enter · Esc`,
    );
    assert.match(await page.locator('.backdrop').getAttribute('src'), /\/frame\?t=1765800000123$/);
    assert.equal(await page.locator('.pill.game').textContent(), '<b>Game</b>');
    const sliceLabel = (id) => page.locator(`.slice[data-id="${id}"] span`).textContent();
    assert.equal(await sliceLabel('record'), 'Stop rec');
    assert.equal(await sliceLabel('shot'), 'Stop screen');
    await emit(page, 'app://settings', {
      ...settings,
      keyRemapEnabled: true,
      keyRemaps: [
        { from: 1, to: 2, enabled: true },
        { from: 3, to: 4, enabled: false },
      ],
      audio: { enabled: true, devices: [{}, {}] },
    });
    const cases = [
      ['toggle', ['Instant Replay', 'On · 45 sec buffered', 'release to open']],
      ['save', ['Save clip', 'Last 45 sec', 'release to open']],
      ['record', ['Recording', 'Recording · 1:05 · stop', 'release to open']],
      ['keys', ['Key Remap', 'On · 1 remap · tap to pause', 'release to open']],
      ['audio', ['Audio mixer', 'On · 3 devices · tap to stop', 'release to open']],
      ['shot', ['Stop screen recording', 'Save it and copy it', 'release to open']],
    ];
    const order = ['save', 'shot', 'record', 'editor', 'settings', 'displays', 'clips', 'keys', 'audio', 'toggle'];
    for (const [id, texts] of cases) {
      const a = (order.indexOf(id) * 36 * Math.PI) / 180;
      await point(page, 150 * Math.sin(a), -150 * Math.cos(a));
      assert.deepEqual(await hub(page), texts, id);
    }
    await page.close();
  });

  it('shows the default launcher hotkey in the footer before settings arrive', async () => {
    const page = await openLauncher({ get_state: { $error: 'not yet' } });
    await showWheel(page);
    assert.equal(
      await page.locator('.below').textContent(),
      'Hold Alt+Q, point, release · or click a slice · ← → Enter · Esc',
    );
    await page.close();
  });
});

describe('launcher grid', () => {
  it('runs the item under Enter even when it is off, and moves by the arrows', async () => {
    const page = await openLauncher();
    await showWheel(page, { style: 'grid', replay: replay('disabled') });
    const dialog = page.getByRole('dialog', { name: 'Quenda launcher' });
    assert.equal(await dialog.count(), 1);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('.tile.selected').getAttribute('data-id'), 'save');
    assert.equal(await page.locator('.about strong').textContent(), 'Save clip');
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls(page, 'launcher_action'), [{ action: 'save' }]);
    await page.close();
  });

  it('closes on a press outside the panel and runs settings on Tab', async () => {
    const page = await openLauncher();
    await showWheel(page, { style: 'grid' });
    await page.keyboard.press('Tab');
    assert.deepEqual(await calls(page, 'launcher_action'), [{ action: 'settings' }]);
    await showWheel(page, { style: 'grid' });
    await page.mouse.click(10, 10);
    await page.clock.runFor(150);
    assert.deepEqual(await calls(page, 'hide_launcher'), [{}]);
    await page.close();
  });
});

describe('launcher look', () => {
  // Finished entrances, so the picture does not hang on the animation's timing.
  const screenshot = async (page, name) => {
    mkdirSync(`${uiRoot}test-results`, { recursive: true });
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: `${uiRoot}test-results/${name}.png`, animations: 'disabled' });
  };

  it('screenshots the wheel with a slice pointed at, and the grid', async () => {
    const page = await openLauncher();
    await showWheel(page);
    await point(page, 0, 100);
    assert.equal(await page.locator('.slice.selected').getAttribute('data-id'), 'displays');
    await screenshot(page, 'launcher-wheel');
    await page.keyboard.press('Escape');
    await page.clock.runFor(150);
    await showWheel(page, { style: 'grid' });
    await page.keyboard.press('ArrowRight');
    await screenshot(page, 'launcher-grid');
    await page.close();
  });
});
