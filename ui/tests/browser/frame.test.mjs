import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fixture } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

const dist = `${uiRoot}dist`;
let browser;

before(async () => (browser = await startBrowser(dist)));
after(() => browser?.close());

const rootAttribute = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

describe('window kinds', () => {
  for (const [fragment, kind] of [
    ['', 'main'],
    ['#', 'main'],
    ['#bogus', 'bogus'],
    ['#editor?path=x', 'editor'],
    ['#hud', 'hud'],
  ]) {
    it(`"${fragment}" is the ${kind} kind and shows the main frame until its view exists`, async () => {
      const page = await browser.open(fragment, fixture());
      await page.getByRole('navigation', { name: 'Pages' }).waitFor();
      assert.equal(await rootAttribute(page, 'data-window'), kind);
      assert.equal(await page.title(), 'Quenda');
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
