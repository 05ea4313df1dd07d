// The Clips page in WebKitGTK and Chromium side by side: the page drawn with 300 clips whose
// thumbnails are cached, and a filter change redrawn (median of 20 each; app/smoke/clips_bench.js,
// in Chromium against the fake bridge, in WebKitGTK in the real main window through the UI smoke
// host over 300 real clips). WebKitGTK's figures need the smoke host built and an X server. The
// editor's audio preview has its own: bench/editor-bench.mjs. Run after `npm run build`:
// node bench/clips-bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { clip, fixture } from '../tests/browser/fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from '../tests/browser/media.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { runInPage } from './in-page.mjs';
import { inWebKit } from './in-webkit.mjs';

const media = makeMedia();
const thumb = join(media, 'thumb.jpg');
if (!existsSync(thumb))
  execFileSync('ffmpeg', [
    '-nostdin',
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'testsrc2=size=320x180',
    '-frames:v',
    '1',
    thumb,
  ]);

const browser = await startBrowser(`${uiRoot}dist`);

// The Clips page: app/smoke/clips_bench.js, the script the smoke host runs in the real web view,
// against the fake bridge with window.smoke stood in for by the page's own helpers.
const clipsPath = new URL('../../app/smoke/clips_bench.js', import.meta.url).pathname;
const clipsScript = readFileSync(clipsPath, 'utf8');
function standIn() {
  // The fake bridge already lists the clips and answers every thumbnail.
  window.smoke.makeClips = false;
}
const data = fixture();
data.list_clips = Array.from({ length: 300 }, (_, i) => ({ ...clip(i + 1), mode: i % 2 ? 'recording' : 'replay' }));
data.clip_thumbnail = thumb;
const clipsPage = await browser.open('', data, undefined, async (p) => {
  await p.addInitScript(assetRewrite);
  await routeAssets(p);
});
await clipsPage.waitForFunction(() => window.__fake.listened.has('library://changed'));
const clipsResult = await runInPage(clipsPage, clipsScript, standIn);
await clipsPage.close();
await browser.close();
const clipsWebKit = await inWebKit(clipsPath, 'main', 300);
for (const [engine, result] of [
  ['WebKitGTK', clipsWebKit],
  ['Chromium', clipsResult],
]) {
  console.log(`${engine.padEnd(9)}  ${result.ok ? result.figures : `Clips page failed: ${result.error}`}`);
}
