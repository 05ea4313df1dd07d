// Times the Clips page with 300 clips whose thumbnails are cached, median of 20: from the click on
// "Clips" in the side bar to the first frame painted with every tile in view showing its
// thumbnail, and from the click on "Recordings" to the same frame for the 150 recordings. In the
// real web view through the smoke host, the library lists 300 real clips copied from one FFmpeg
// makes, their thumbnails made once before timing; in Chromium through ui/bench/clips-bench.mjs,
// which gives the page the same window.smoke helpers over the fake bridge.
const s = window.smoke;
const CLIPS = 300;
const RUNS = 20;
const DRAW_BOUND_MS = 10000;
const CACHED = 80;

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const navRow = (label) =>
  [...document.querySelectorAll('.nav .row')].find((row) => row.querySelector('.label')?.textContent.trim() === label);

// The page lists `count` clips and has built tiles within the window.
function tilesInView(count) {
  if (!document.querySelector('.clips .total')?.textContent.startsWith(`${count} clips`)) return false;
  return [...document.querySelectorAll('.clips .tile')].some((tile) => {
    const box = tile.getBoundingClientRect();
    return box.top < innerHeight && box.bottom > 0;
  });
}

// The page lists `count` clips and every tile the window shows has its thumbnail loaded: the
// pictures in view, or null. The page builds only the tiles near the view, in list order, so the
// first one below the window ends the look.
function picturesInView(count) {
  if (!tilesInView(count)) return null;
  const pictures = [];
  for (const tile of document.querySelectorAll('.clips .tile')) {
    const box = tile.getBoundingClientRect();
    if (box.top >= innerHeight) break;
    if (box.bottom <= 0) continue;
    const image = tile.querySelector('.thumb img');
    if (!image || !image.complete || !image.naturalWidth) return null;
    pictures.push(image);
  }
  return pictures;
}

// What keeps the page from counting as drawn.
function lacking(count) {
  const total = document.querySelector('.clips .total')?.textContent ?? 'no clip count';
  if (!tilesInView(count)) return `the page shows "${total}" and no tile in view`;
  const unloaded = [...document.querySelectorAll('.clips .tile')].filter((tile) => {
    const box = tile.getBoundingClientRect();
    const image = tile.querySelector('.thumb img');
    return box.top < innerHeight && box.bottom > 0 && !(image?.complete && image.naturalWidth);
  });
  return `${unloaded.length} tiles in view without a loaded thumbnail (${unloaded[0]?.querySelector('.thumb')?.textContent.trim() || 'no picture'})`;
}

// Thumbnails decode off the main thread, so a loaded one may still miss a frame: the time runs
// until they are decoded and the next frame is painted. Also when the tiles in view were first
// built and when their pictures had loaded, to show where the time goes.
// A page that never gets there fails the run, saying what it lacked, rather than hanging it.
async function timeToDrawn(act, count) {
  const bound = DRAW_BOUND_MS * s.timeScale;
  const start = performance.now();
  act();
  let built;
  let pictures;
  while (!(pictures = picturesInView(count))) {
    if (built === undefined && tilesInView(count)) built = performance.now() - start;
    if (performance.now() - start > bound) throw new Error(`not drawn within ${bound} ms: ${lacking(count)}`);
    await frame();
  }
  const loaded = performance.now() - start;
  await Promise.all(pictures.map((image) => image.decode().catch(() => {})));
  await frame();
  return { drawn: performance.now() - start, built: built ?? loaded, loaded };
}

// 300 clips in the clips folder, every second one a recording, ten minutes apart, and the
// thumbnails made of the newest 80: the page builds only the tiles near its view (about 20 at
// either filter), so no other is asked for, and making all 300 took minutes on a loaded machine.
async function makeClips() {
  const state = await s.call('get_state', {});
  const folder = state.settings.outputDir;
  const script = [
    'set -e',
    'mkdir -p "$1"',
    'seed="$1/../clips-bench-seed.mp4"',
    'ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$seed"',
    'now=$(date +%s)',
    'for i in $(seq 1 "$2"); do',
    '  if [ $((i % 2)) -eq 0 ]; then kind=Recording; else kind=Replay; fi',
    '  file="$1/${kind}_2026-01-01_00-00-$i.mp4"',
    '  cp "$seed" "$file"',
    '  touch -d "@$((now - i * 600))" "$file"',
    'done',
    'echo made',
  ].join('\n');
  const made = await s.exec(['sh', '-c', script, 'sh', folder, String(CLIPS)]);
  if (!made.includes('made')) throw new Error('the clips could not be made in ' + folder);
  const clips = await s.call('list_clips', { limit: CLIPS });
  if (clips.length !== CLIPS) throw new Error(`the library lists ${clips.length} clips, not ${CLIPS}`);
  const paths = [...clips].sort((a, b) => b.modified - a.modified).slice(0, CACHED).map((c) => c.path);
  const workers = Array.from({ length: 4 }, async () => {
    while (paths.length) {
      const path = paths.pop();
      if (!(await s.call('clip_thumbnail', { path }))) throw new Error('no thumbnail for ' + path);
    }
  });
  await Promise.all(workers);
  await s.emit('library://changed', { path: '' });
}

try {
  await s.until(() => document.querySelector('.replay-page'));
  if (s.makeClips !== false) await makeClips();
  await s.until(() => navRow('Clips')?.textContent.includes(String(CLIPS)), 60000);
  const draws = [];
  const filters = [];
  for (let run = 0; run < RUNS; ++run) {
    navRow('Instant Replay').click();
    await s.until(() => document.querySelector('.replay-page'));
    await s.sleep(300);
    draws.push(await timeToDrawn(() => navRow('Clips').click(), CLIPS));
    await s.sleep(300);
    filters.push(await timeToDrawn(() => s.click('Recordings'), CLIPS / 2));
    await s.sleep(300);
  }
  const figure = (runs) => ['drawn', 'built', 'loaded'].map((part) => `${part} ${median(runs.map((r) => r[part])).toFixed(1)}`).join(', ');
  await s.done({
    ok: true,
    figures: `Clips page, ${CLIPS} clips, thumbnails cached, medians in ms (tiles in view built, their pictures loaded): page ${figure(draws)} (target under 300 ms drawn); filter change ${figure(filters)} (target under 150 ms drawn); ${document.querySelectorAll('.clips .tile').length} tiles built`,
  });
} catch (error) {
  await s.done({ ok: false, error: String(error?.message || error), errors: s.errors });
}
