// Times the small windows over 30 openings: in the launcher window, from "launcher://open" to the
// first frame painted with the backdrop decoded, and the share of animation frames over 16.7 ms
// during the wheel's entrance; in the toast window, that share during the block effect. Runs in
// the real web view through the smoke host, and in Chromium through ui/bench/small-windows-bench.mjs,
// which gives the page the same window.smoke helpers.
const s = window.smoke;
const kind = document.documentElement.dataset.window;
const RUNS = 30;
const LONG_FRAME_MS = 16.7;

// The intervals between animation frames for `ms` from now.
const frameIntervals = (ms) =>
  new Promise((resolve) => {
    const intervals = [];
    let last;
    const end = performance.now() + ms;
    const step = (now) => {
      if (last !== undefined) intervals.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(step);
      else resolve(intervals);
    };
    requestAnimationFrame(step);
  });

const appeared = (selector) =>
  new Promise((resolve) => {
    const found = () => document.querySelector(selector);
    if (found()) return resolve(found());
    const observer = new MutationObserver(() => {
      if (!found()) return;
      observer.disconnect();
      resolve(found());
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  });

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const longShare = (intervals) => (100 * intervals.filter((ms) => ms > LONG_FRAME_MS).length) / intervals.length;

async function launcherOpening() {
  // The launcher stays built between openings: it is open once it is no longer shut.
  const shown = appeared('.launcher:not(.shut) :is(.wheel, .tiles)').then(async () => {
    const start = s.eventAt;
    const backdrop = await appeared('img.backdrop');
    await backdrop.decode().catch(() => {});
    return new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now() - start)));
  });
  await s.shell('launcher');
  const openMs = await shown;
  // The last slice enters 60 + 9 × 28 ms after the opening, for 260 ms.
  const intervals = await frameIntervals(600);
  window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await s.until(() => document.querySelector('.launcher.shut'));
  await s.sleep(200);
  return { openMs, intervals };
}

async function toastBuildUp(run) {
  await s.shell('toast', { kind: 'success', title: `Clip ${run + 1} saved`, detail: 'Saved to Clips' });
  await appeared('.toast.build-up');
  // Every block has shown by 314 ms.
  const intervals = await frameIntervals(340);
  await s.until(() => !document.querySelector('.toast'), 15000);
  return { intervals };
}

try {
  const opens = [];
  const intervals = [];
  for (let run = 0; run < RUNS; ++run) {
    const result = kind === 'launcher' ? await launcherOpening() : await toastBuildUp(run);
    if (result.openMs !== undefined) opens.push(result.openMs);
    intervals.push(...result.intervals);
  }
  // A machine too busy to paint twice within a window gives no interval at all.
  const frames = intervals.length
    ? `${longShare(intervals).toFixed(1)} % of ${intervals.length} frames over ${LONG_FRAME_MS} ms`
    : 'no two frames painted within any window';
  const figures =
    kind === 'launcher'
      ? `launcher://open to the first frame with the backdrop: median ${median(opens).toFixed(1)} ms, p95 ${p95(opens).toFixed(1)} ms; wheel entrance: ${frames}`
      : `toast block effect: ${frames}`;
  await s.done({ ok: true, figures });
} catch (error) {
  await s.done({ ok: false, error: String(error?.message || error), errors: s.errors });
}
