// The Clips page and the editor's audio preview in Chromium against the fake bridge: the page drawn
// with 300 clips whose thumbnails are cached, a filter change redrawn (median of 20 each; the same
// script the smoke host runs in WebKitGTK, app/smoke/clips_bench.js), and the
// distance between the audio engine's position and the video's time after 60 s of playback in
// buffer and in stream mode with the web process's resident memory, in Chromium and, under an X
// server and a PulseAudio with the smoke host built, in WebKitGTK. Run after `npm run build`:
// node bench/clips-bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { clip, fixture } from '../tests/browser/fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from '../tests/browser/media.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { editorBench } from './editor-bench.mjs';
import { runInPage } from './in-page.mjs';

const media = makeMedia();
const thumb = join(media, 'thumb.jpg');
if (!existsSync(thumb)) execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180', '-frames:v', '1', thumb]);

const browser = await startBrowser(`${uiRoot}dist`);

// The Clips page: app/smoke/clips_bench.js, the script the smoke host runs in the real web view,
// against the fake bridge with window.smoke stood in for by the page's own helpers.
const clipsScript = readFileSync(new URL('../../app/smoke/clips_bench.js', import.meta.url), 'utf8');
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

// The editor's audio preview, in Chromium and in WebKitGTK side by side.
await editorBench(browser);
await browser.close();
console.log(`Chromium, ${clipsResult.ok ? clipsResult.figures : `Clips page failed: ${clipsResult.error}`}`);
