import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const VIEWPORT = { width: 1280, height: 720 };

// The app's image scheme and raw-body calls, which Chromium does not have: the frozen screen is a
// 1920 x 1080 picture of one colour, and quenda-ipc posts are kept (or fail as the test says).
const STUBS = () => {
  window.__raw = [];
  window.__rawFails = false;
  window.__imageFails = false;
  const frozen = () => {
    const c = document.createElement('canvas');
    c.width = 1920;
    c.height = 1080;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#204060';
    ctx.fillRect(0, 0, 1920, 1080);
    return c.toDataURL('image/png');
  };
  const descriptor = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    get() {
      return descriptor.get.call(this);
    },
    set(value) {
      if (String(value).startsWith('quenda://')) value = window.__imageFails ? 'data:image/png;base64,AAAA' : frozen();
      descriptor.set.call(this, value);
    },
  });
  const realFetch = window.fetch;
  window.fetch = async (url, init) => {
    if (!String(url).startsWith('quenda-ipc://')) return realFetch(url, init);
    const bytes = new Uint8Array(init.body.buffer ?? init.body);
    window.__raw.push({ cmd: decodeURIComponent(String(url).split('/').pop()), headers: init.headers, bytes });
    const reply = window.__rawFails ? { ok: false, value: 'image size mismatch' } : { ok: true, value: null };
    return new Response(JSON.stringify(reply));
  };
};

async function openOverlay() {
  const page = await browser.open('#shot', fixture(), VIEWPORT, async (p) => p.addInitScript(STUBS));
  await page.waitForFunction(
    () => window.__fake.listened.has('shot://open') && window.__fake.listened.has('shot://cancel'),
  );
  return page;
}

const open = async (page, payload = {}) => {
  await page.evaluate((p) => window.__fake.emit('shot://open', p), {
    stamp: 1765800000123,
    width: 1920,
    height: 1080,
    mode: 'shot',
    bar: false,
    windows: [],
    cursor: { x: 0, y: 0 },
    rec: { fps: 60, format: 'mp4', systemAudio: true, mic: false, cursor: true, countdown: true, online: '' },
    hotkeys: {},
    ...payload,
  });
  await page.waitForFunction(
    () => window.__fake.calls('shot_ready').length > 0 || window.__fake.calls('shot_cancel').length > 0,
  );
};
const phase = (page) => page.locator('.overlay').getAttribute('data-phase');
const calls = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const raw = (page) =>
  page.evaluate(() => window.__raw.map((r) => ({ cmd: r.cmd, headers: r.headers, length: r.bytes.length })));

async function dragBy(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

describe('screenshot overlay', () => {
  it('acknowledges the loaded image and a click on no window takes the whole window', async () => {
    const page = await openOverlay();
    await open(page);
    assert.deepEqual(await calls(page, 'shot_ready'), [{ stamp: 1765800000123 }]);
    assert.equal(await phase(page), 'select');
    await page.mouse.click(600, 300);
    assert.equal(await phase(page), 'edit');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__raw.length === 1);
    const [sent] = await raw(page);
    assert.equal(sent.cmd, 'shot_finish');
    assert.deepEqual(sent.headers, { 'x-width': '1920', 'x-height': '1080', 'x-save': '0' });
    assert.equal(sent.length, 1920 * 1080 * 4);
    assert.equal(await phase(page), 'idle');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('drops a 3 x 50 drag, counts 4 px as a click and 5 px as a drag', async () => {
    const page = await openOverlay();
    await open(page);
    await dragBy(page, { x: 100, y: 100 }, { x: 103, y: 150 });
    assert.equal(await phase(page), 'select');
    await dragBy(page, { x: 100, y: 100 }, { x: 104, y: 100 });
    assert.equal(await phase(page), 'edit');
    assert.equal(await page.locator('.size-label').textContent(), '1920 × 1080');
    await page.keyboard.press('Escape');
    assert.deepEqual(await calls(page, 'shot_cancel'), [{}]);
    await open(page, { stamp: 2 });
    await dragBy(page, { x: 100, y: 100 }, { x: 105, y: 110 });
    assert.equal(await phase(page), 'edit');
    assert.equal(await page.locator('.size-label').textContent(), '8 × 15');
    await page.close();
  });

  it('sends 152 x 101 pixels for a 101 x 67 region, with x-save 1 on Ctrl+S', async () => {
    const page = await openOverlay();
    await open(page);
    await dragBy(page, { x: 200, y: 200 }, { x: 301, y: 267 });
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => window.__raw.length === 1);
    const [sent] = await raw(page);
    assert.deepEqual(sent.headers, { 'x-width': '152', 'x-height': '101', 'x-save': '1' });
    assert.equal(sent.length, 61408);
    await page.close();
  });

  it('draws a solid red rectangle into the pixels, and a 3 x 40 one is dropped', async () => {
    const page = await openOverlay();
    await open(page);
    await dragBy(page, { x: 100, y: 100 }, { x: 500, y: 400 });
    await page.keyboard.press('r');
    await page.getByRole('button', { name: 'Solid' }).click();
    await dragBy(page, { x: 150, y: 150 }, { x: 153, y: 190 });
    assert.equal(await page.locator('.mark-bar').count(), 0);
    await dragBy(page, { x: 200, y: 200 }, { x: 300, y: 300 });
    assert.equal(await page.locator('.mark-bar').count(), 1);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__raw.length === 1);
    const pixels = await page.evaluate(() => {
      const { bytes, headers } = window.__raw[0];
      const width = Number(headers['x-width']);
      const at = (x, y) => Array.from(bytes.slice((y * width + x) * 4, (y * width + x) * 4 + 4));
      return { centre: at(225, 225), outside: at(20, 20) };
    });
    assert.deepEqual(pixels.centre, [255, 59, 48, 255]);
    assert.deepEqual(pixels.outside, [32, 64, 96, 255]);
    await page.close();
  });

  it('cancels on focus loss, on a failed image and after a failed shot_finish', async () => {
    const page = await openOverlay();
    await open(page);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    assert.equal(await phase(page), 'idle');
    assert.equal((await calls(page, 'shot_cancel')).length, 1);

    await page.evaluate(() => (window.__imageFails = true));
    await open(page, { stamp: 3 });
    await page.waitForFunction(() => window.__fake.calls('shot_cancel').length === 2);
    assert.equal(await phase(page), 'idle');

    await page.evaluate(() => {
      window.__imageFails = false;
      window.__rawFails = true;
    });
    await open(page, { stamp: 4 });
    await page.mouse.click(600, 300);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__fake.calls('shot_cancel').length === 3);
    await page.close();
  });

  it('shows window titles as text and a click takes the window under the pointer', async () => {
    const page = await openOverlay();
    const title = '<img src=x onerror=alert(1)>';
    await open(page, { windows: [{ x: 300, y: 150, w: 600, h: 300, title }], cursor: { x: 450, y: 300 } });
    assert.equal(await page.locator('.window-label .title').textContent(), title);
    assert.equal(await page.locator('.window-label img').count(), 0);
    assert.equal(await page.locator('.window-label .size').textContent(), '600 × 300');
    await page.mouse.click(300, 200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__raw.length === 1);
    assert.deepEqual((await raw(page))[0].headers, { 'x-width': '600', 'x-height': '300', 'x-save': '0' });
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('in record mode starts a recording of the chosen area', async () => {
    const page = await openOverlay();
    await open(page, { mode: 'record', bar: true });
    assert.equal(await page.locator('.mode-bar').count(), 1);
    await dragBy(page, { x: 100, y: 100 }, { x: 300, y: 200 });
    assert.equal(await phase(page), 'ready');
    await page.getByRole('button', { name: 'GIF' }).click();
    assert.deepEqual(await calls(page, 'set_capture_prefs'), [{ prefs: { recFormat: 'gif' } }]);
    await page.keyboard.press('Enter');
    assert.deepEqual(await calls(page, 'rec_start'), [{ req: { x: 150, y: 150, w: 300, h: 150 } }]);
    assert.equal(await phase(page), 'idle');
    await page.close();
  });

  it('writes its hints and bars in the text font, which the window loads', async () => {
    for (const bar of [false, true]) {
      const page = await openOverlay();
      await open(page, { bar });
      const hint = bar ? '.mode-bar .hint' : '.hint-bar span';
      const seen = await page.evaluate(async (selector) => {
        await document.fonts.ready;
        return {
          family: getComputedStyle(document.querySelector(selector)).fontFamily.split(',')[0].trim(),
          loaded: [...document.fonts].some((f) => f.family.includes('Geist') && f.status === 'loaded'),
        };
      }, hint);
      assert.deepEqual(seen, { family: '"Geist Variable"', loaded: true }, `bar ${bar}`);
      await page.close();
    }
  });

  it('lays each toolbar row on one line, in the edit and the record phase', async () => {
    for (const mode of ['shot', 'record']) {
      const page = await openOverlay();
      await open(page, { mode });
      await dragBy(page, { x: 200, y: 200 }, { x: 700, y: 450 });
      await page.locator('.toolbar').waitFor();
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.toolbar .row')].map((row) => {
          // Centred on one line, the first and the last item share their middle.
          const middle = (e) => (e.getBoundingClientRect().top + e.getBoundingClientRect().bottom) / 2;
          return Math.abs(middle(row.firstElementChild) - middle(row.lastElementChild)) < 2;
        }),
      );
      assert.ok(rows.length > 0 && rows.every(Boolean), `${mode}: ${rows}`);
      await page.close();
    }
  });
});
