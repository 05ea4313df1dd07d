import assert from 'node:assert/strict';
import { it } from 'node:test';
import { fixture } from '/work/wt/small-windows-2/ui/tests/browser/fixture.mjs';
import { startBrowser, uiRoot } from '/work/wt/small-windows-2/ui/tests/browser/support.mjs';
it('pill', async () => {
  const browser = await startBrowser(`${uiRoot}dist`);
  const page = await browser.open('#launcher', fixture());
  await page.waitForFunction(() => window.__fake.listened.has('launcher://open'));
  await page.evaluate(() => window.__fake.emit('launcher://open', { frame: 1, replay: null, style: 'radial', cursor: { x: 640, y: 400 } }));
  await page.waitForTimeout(1500);
  const info = await page.evaluate(() => { const p = document.querySelector('.pill'); const r = document.createRange(); r.selectNodeContents(p); const chain = []; for (let e = p; e; e = e.parentElement) chain.push(e.className + ':' + e.getBoundingClientRect().width + ':' + getComputedStyle(e).width + ':' + getComputedStyle(e).contain); return { text: r.getBoundingClientRect().width, dot: p.firstElementChild.getBoundingClientRect().width, sw: p.scrollWidth, chain }; });
  assert.equal(JSON.stringify(info), '');
  await page.screenshot({ path: '/tmp/sw-shots/chromium-launcher.png' });
  await browser.close();
});
