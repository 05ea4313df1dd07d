// The Clips page and the editor's audio preview in Chromium against the fake bridge: the page drawn
// with 300 clips whose thumbnails are cached, a filter change redrawn (median of 20 each), and the
// distance between the audio engine's position and the video's time after 60 s of playback in
// buffer and in stream mode with the web process's resident memory, in Chromium and, under an X
// server and a PulseAudio with the smoke host built, in WebKitGTK. Run after `npm run build`:
// node bench/clips-bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { clip, fixture } from '../tests/browser/fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from '../tests/browser/media.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { editorBench } from './editor-bench.mjs';

const RUNS = 20;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const media = makeMedia();
const thumb = join(media, 'thumb.jpg');
if (!existsSync(thumb)) execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', thumb]);

const browser = await startBrowser(`${uiRoot}dist`);
const data = fixture();
data.list_clips = Array.from({ length: 300 }, (_, i) => ({ ...clip(i + 1), mode: i % 2 ? 'recording' : 'replay' }));
data.clip_thumbnail = thumb;
const draws = [];
const filters = [];
for (let run = 0; run < RUNS; ++run) {
  const page = await browser.open('', data, undefined, async (p) => {
    await p.addInitScript(assetRewrite);
    await routeAssets(p);
  });
  await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
  const nav = page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Clips', exact: false }).first();
  await nav.evaluate((b) => (window.__clipsButton = b));
  draws.push(
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          window.__clipsButton.click();
          const check = () => {
            if (document.querySelectorAll('.tile img').length === 300) requestAnimationFrame(() => resolve(performance.now() - start));
            else requestAnimationFrame(check);
          };
          check();
        }),
    ),
  );
  filters.push(
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Recordings');
          const start = performance.now();
          button.click();
          const check = () => {
            if (document.querySelectorAll('.tile').length === 150) requestAnimationFrame(() => resolve(performance.now() - start));
            else requestAnimationFrame(check);
          };
          check();
        }),
    ),
  );
  await page.close();
}

// The editor's audio preview, in Chromium and in WebKitGTK side by side.
await editorBench(browser);
await browser.close();
console.log(`Clips page, 300 clips, thumbnails cached: drawn median ${median(draws).toFixed(1)} ms (target under 300 ms)`);
console.log(`Clips page filter change redrawn: median ${median(filters).toFixed(1)} ms`);
