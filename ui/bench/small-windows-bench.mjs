// The small windows' benchmark in WebKitGTK and Chromium side by side: both run
// app/smoke/small_windows_bench.js, WebKitGTK in the real launcher and toast windows through the
// UI smoke host (when it is built and there is an X server), Chromium against the fake bridge,
// with window.smoke stood in for by the page's own helpers and the launcher's backdrop served as
// a JPEG made by FFmpeg. Run after `npm run build`, under an X server:
// node bench/small-windows-bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixture } from '../tests/browser/fixture.mjs';
import { redirectImages, startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { runInPage } from './in-page.mjs';
import { inWebKit } from './in-webkit.mjs';

const scriptPath = new URL('../../app/smoke/small_windows_bench.js', import.meta.url).pathname;
const script = readFileSync(scriptPath, 'utf8');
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
        emit('launcher://open', {
          frame: Date.now(),
          replay: null,
          style: 'radial',
          cursor: { x: 640, y: 400 },
          size: { w: 1280, h: 800 },
        });
      } else {
        emit('hud://toast', payload);
      }
    },
  });
}

const kinds = ['launcher', 'hud'];
const results = Object.fromEntries(kinds.map((kind) => [kind, {}]));
const browser = await startBrowser(`${uiRoot}dist`);
for (const kind of kinds) {
  const page = await browser.open(`#${kind}`, fixture(), kind === 'hud' ? { width: 408, height: 120 } : undefined);
  // Chromium cannot load the app's image scheme: its backdrop comes from loopback instead.
  await page.route('**/bench-frame.jpg*', (route) => route.fulfill({ body: jpeg, contentType: 'image/jpeg' }));
  await page.evaluate(redirectImages, { from: 'quenda://localhost/frame', to: '/bench-frame.jpg' });
  await page.waitForFunction(
    (event) => window.__fake.listened.has(event),
    kind === 'launcher' ? 'launcher://open' : 'hud://toast',
  );
  results[kind].Chromium = await runInPage(page, script, standIn);
  await page.close();
}
await browser.close();
// The real windows afterwards, so the two engines never draw at once.
for (const kind of kinds) results[kind].WebKitGTK = await inWebKit(scriptPath, kind, 900);
for (const kind of kinds) {
  for (const [engine, result] of Object.entries(results[kind]).reverse())
    console.log(`${engine.padEnd(9)}  ${result.ok ? result.figures : `${kind} failed: ${result.error}`}`);
}
