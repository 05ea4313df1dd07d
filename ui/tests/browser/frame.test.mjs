import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

const dist = `${uiRoot}dist`;
let browser;

before(async () => (browser = await startBrowser(dist)));
after(() => browser?.close());

const rootAttribute = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

// What the page sent and drew once it has loaded and settled for two frames.
const settled = (page) =>
  page.evaluate(async () => {
    if (document.readyState !== 'complete') await new Promise((done) => addEventListener('load', done));
    for (let i = 0; i < 2; i++) await new Promise((done) => requestAnimationFrame(done));
    return {
      commands: window.__fake.sent.map((m) => m.cmd ?? m.type),
      children: document.getElementById('app').childElementCount,
    };
  });

describe('window kinds', () => {
  for (const [fragment, kind] of [
    ['', 'main'],
    ['#', 'main'],
    ['#main?x=1', 'main'],
  ]) {
    it(`"${fragment}" is the main kind and shows the main frame`, async () => {
      const page = await browser.open(fragment, fixture());
      await page.getByRole('navigation', { name: 'Pages' }).waitFor();
      assert.equal(await rootAttribute(page, 'data-window'), kind);
      assert.equal(await page.title(), 'Quenda');
      assert.ok((await settled(page)).commands.includes('get_state'));
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
  for (const [fragment, kind] of [['#bogus', 'bogus']]) {
    it(`"${fragment}" is the ${kind} kind: without a view it shows an empty frame and calls nothing`, async () => {
      const page = await browser.open(fragment, fixture());
      const seen = await settled(page);
      assert.equal(await rootAttribute(page, 'data-window'), kind);
      assert.equal(await page.title(), 'Quenda');
      assert.deepEqual(seen, { commands: [], children: 0 });
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe('main frame', () => {
  it('draws the frame from the store and takes a screenshot at 1280×800', async () => {
    const page = await browser.open('#main', fixture());
    await page.getByText('RESTART TO UPDATE').or(page.getByText('UPDATE AVAILABLE')).waitFor();
    await page.getByText('12', { exact: true }).waitFor();
    assert.equal(await rootAttribute(page, 'data-reduce-motion'), 'true');
    assert.equal(await rootAttribute(page, 'data-reduce-transparency'), 'false');
    await page.evaluate(() => document.fonts.ready);
    const fonts = await page.evaluate(() => [
      getComputedStyle(document.querySelector('h1')).fontFamily,
      getComputedStyle(document.querySelector('.status-row .value')).fontFamily,
      document.fonts.check('14px "Geist Variable"'),
      document.fonts.check('14px "Departure Mono"'),
    ]);
    assert.match(fonts[0], /^"Geist Variable"/);
    assert.match(fonts[1], /^"Departure Mono"/);
    assert.deepEqual(fonts.slice(2), [true, true]);
    mkdirSync(`${uiRoot}test-results`, { recursive: true });
    await page.screenshot({ path: `${uiRoot}test-results/main-frame.png` });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe('built page', () => {
  it('is one document titled Quenda with the app element, one module script and one style sheet', () => {
    const html = readFileSync(`${dist}/index.html`, 'utf8');
    assert.match(html, /<title>Quenda<\/title>/);
    assert.equal(html.match(/<div id="app"><\/div>/g)?.length, 1);
    assert.equal(html.match(/<script\b/g)?.length, 1);
    assert.match(html, /<script type="module"[^>]* src="\.\/assets\/[^"]+\.js"/);
    assert.equal(html.match(/<link rel="stylesheet"/g)?.length, 1);
    assert.doesNotMatch(html, /https?:/);
  });
});

describe('frame navigation', () => {
  const heading = (page) => page.getByRole('heading', { level: 1 }).textContent();

  it('follows "main://navigate" words, sending unknown ones to Instant Replay', async () => {
    const page = await browser.open('', fixture());
    await page.waitForFunction(() => window.__fake.listened.has('main://navigate'));
    const seen = [];
    for (const word of ['voice', 'settings', 'keymap', 'clips', 'shots', 'somewhere']) {
      await page.evaluate((w) => window.__fake.emit('main://navigate', w), word);
      seen.push(await heading(page));
    }
    assert.deepEqual(seen, ['Audio', 'Settings', 'Key Remap', 'Clips', 'Screen Capture', 'Instant Replay']);
    await page.close();
  });

  it('selects pages from the side bar and names them in the breadcrumb', async () => {
    const page = await browser.open('', fixture());
    await page.getByRole('button', { name: 'Screen Capture' }).click();
    assert.equal(await heading(page), 'Screen Capture');
    assert.equal(await page.locator('.crumb .here').textContent(), 'screen-capture');
    assert.equal(await page.getByText('Screenshots you can mark up, and screen recordings.').count(), 1);
    await page.getByRole('button', { name: /UPDATE AVAILABLE/ }).click();
    assert.equal(await heading(page), 'Settings');
    assert.equal(await page.locator('.page').getAttribute('data-focus'), 'about');
    await page.close();
  });

  it('tells the shell once it has drawn, and again after the next frame when asked', async () => {
    const page = await browser.open('', fixture());
    await page.waitForFunction(() => window.__fake.painted === 1);
    await page.evaluate(() => window.__quendaReportFrame());
    await page.waitForFunction(() => window.__fake.painted === 2);
    assert.equal(await page.evaluate(() => window.__fake.sent.filter((m) => m.type === 'painted').length), 0);
    await page.close();
  });

  it('asks the app to work its own window from the title bar', async () => {
    const page = await browser.open('', fixture());
    await page.getByRole('button', { name: 'Minimize' }).click();
    await page.getByRole('button', { name: 'Maximize' }).click();
    await page.getByRole('button', { name: 'Close to tray' }).click();
    await page.mouse.move(700, 20);
    await page.mouse.down();
    await page.mouse.up();
    const ops = await page.evaluate(() => window.__fake.sent.filter((m) => m.type === 'window').map((m) => m.op));
    assert.deepEqual(ops, ['isMaximized', 'minimize', 'toggleMaximize', 'isMaximized', 'hide', 'startDrag']);
    // The drag starts where the press was, on the screen.
    const drag = await page.evaluate(() => window.__fake.sent.find((m) => m.op === 'startDrag'));
    assert.deepEqual([typeof drag.x, typeof drag.y, drag.button], ['number', 'number', 1]);
    await page.close();
  });

  it('shows outside text as text', async () => {
    const data = fixture();
    data.get_state.settings = { ...data.get_state.settings, hotkeyLauncher: '<img src=x onerror="window.hacked=1">' };
    const page = await browser.open('', data);
    await page.getByText('<img src=x onerror="window.hacked=1">').waitFor();
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    await page.close();
  });
});
