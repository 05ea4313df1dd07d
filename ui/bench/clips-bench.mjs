// The Clips page and the editor's audio preview in Chromium against the fake bridge: the page drawn
// with 300 clips whose thumbnails are cached, a filter change redrawn (median of 20 each), and the
// distance between the audio engine's position and the video's time after 60 s of playback in
// buffer and in stream mode. Run after `npm run build`: node bench/clips-bench.mjs
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { clip, fixture } from '../tests/browser/fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from '../tests/browser/media.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';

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

// 60 s of the 601 s clip, its probe saying 600 s (decoded buffers) or 601 s (streamed stems).
async function drift(duration) {
  const editor = fixture();
  editor.list_clips = [];
  editor.editor_load = {
    path: '/v/long.mp4',
    probe: { duration, video: { width: 160, height: 90, fps: 10, codec: 'h264' }, audio: [{ index: 0, codec: 'aac', title: 'System' }] },
    size: 1,
    video: `${media}/long.mp4`,
    stems: [`${media}/long-system.m4a`],
    meta: null,
  };
  editor.editor_peaks = [];
  const page = await browser.open('#editor?path=%2Fv%2Flong.mp4', editor, undefined, async (p) => {
    await p.addInitScript(assetRewrite);
    await p.addInitScript(() => {
      window.__elements = [];
      const make = AudioContext.prototype.createMediaElementSource;
      AudioContext.prototype.createMediaElementSource = function (element) {
        window.__elements.push(element);
        return make.call(this, element);
      };
    });
    await routeAssets(p);
  });
  await page.getByRole('slider', { name: 'All PC sound lane' }).waitFor();
  await page.waitForFunction(() => document.querySelector('video').readyState >= 2);
  await page.waitForTimeout(1000);
  await page.getByRole('button', { name: 'Play', exact: true }).click();
  await page.waitForTimeout(60_000);
  const distance = await page.evaluate(() => {
    const video = document.querySelector('video').currentTime;
    const [now] = document.querySelector('.transport .time').textContent.split(' / ');
    const [m, s] = now.split(':');
    const engine = window.__elements.length ? window.__elements[0].currentTime : Number(m) * 60 + Number(s);
    return Math.abs(engine - video) * 1000;
  });
  await page.close();
  return distance;
}

const buffer = await drift(600);
const stream = await drift(601);
await browser.close();
console.log(`Clips page, 300 clips, thumbnails cached: drawn median ${median(draws).toFixed(1)} ms (target under 300 ms)`);
console.log(`Clips page filter change redrawn: median ${median(filters).toFixed(1)} ms`);
console.log(`Audio position against video after 60 s, Chromium: buffer ${buffer.toFixed(0)} ms, stream ${stream.toFixed(0)} ms (target under 50 ms)`);
