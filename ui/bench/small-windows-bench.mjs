// The small windows' benchmark in Chromium: runs app/smoke/small_windows_bench.js, the script the
// smoke host runs in the real web view, against the fake bridge, with window.smoke stood in for
// by the page's own helpers and the launcher's backdrop served as a JPEG made by FFmpeg.
// Run after `npm run build`: node bench/small-windows-bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixture } from '../tests/browser/fixture.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { runInPage } from './in-page.mjs';

const script = readFileSync(new URL('../../app/smoke/small_windows_bench.js', import.meta.url), 'utf8');
const work = mkdtempSync(join(tmpdir(), 'quenda-bench-'));
const frame = join(work, 'frame.jpg');
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=s=960x540', '-frames:v', '1', '-y', frame]);
const jpeg = readFileSync(frame);
rmSync(work, { recursive: true, force: true });

// What the smoke host offers the page, done here with the fake bridge.
function standIn() {
  const emit = (event, payload) => {
    window.smoke.eventAt = performance.now();
    window.__fake.emit(event, payload);
  };
  Object.assign(window.smoke, {
    eventAt: 0,
    async shell(what, payload) {
      if (what === 'launcher') {
        emit('launcher://open', { frame: Date.now(), replay: null, style: 'radial', cursor: { x: 640, y: 400 }, size: { w: 1280, h: 800 } });
      } else {
        emit('hud://toast', payload);
      }
    },
  });
}

const browser = await startBrowser(`${uiRoot}dist`);
for (const kind of ['launcher', 'hud']) {
  const page = await browser.open(`#${kind}`, fixture(), kind === 'hud' ? { width: 408, height: 120 } : undefined);
  // Chromium cannot load the app's image scheme: its backdrop comes from loopback instead.
  await page.route('**/bench-frame.jpg*', (route) => route.fulfill({ body: jpeg, contentType: 'image/jpeg' }));
  await page.evaluate(() => {
    const toLoopback = (value) => String(value).replace('quenda://localhost/frame', '/bench-frame.jpg');
    const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', { ...source, set(value) { source.set.call(this, toLoopback(value)); } });
    const setAttribute = Element.prototype.setAttribute;
    Element.prototype.setAttribute = function (name, value) {
      return setAttribute.call(this, name, name === 'src' ? toLoopback(value) : value);
    };
  });
  await page.waitForFunction((event) => window.__fake.listened.has(event), kind === 'launcher' ? 'launcher://open' : 'hud://toast');
  const result = await runInPage(page, script, standIn);
  console.log(`Chromium, ${result.ok ? result.figures : `failed: ${result.error}`}`);
  await page.close();
}
await browser.close();
