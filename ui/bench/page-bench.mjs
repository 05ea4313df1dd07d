// Times the main window in Chromium against the fake bridge, with 300 clips in the store:
// from the get_state reply to the Instant Replay page drawn (the first frame painted after its
// clip tiles are in the page), and from a "replay://status" event to the next painted frame.
// Median and p95 of 50 runs each. Run after `npm run build`: node bench/page-bench.mjs
import { clip, fixture } from '../tests/browser/fixture.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';

const RUNS = 50;
const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (share) => sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms`;
};

const data = fixture();
data.list_clips = Array.from({ length: 300 }, (_, i) => clip(i + 1));
const browser = await startBrowser(`${uiRoot}dist`);
const draws = [];
const events = [];
for (let run = 0; run < RUNS; ++run) {
  const page = await browser.open('', data, undefined, (p) =>
    p.addInitScript(() => {
      // get_state is answered only when the test says so, so the time starts at the reply.
      window.__holdState = true;
    }),
  );
  await page.waitForFunction(() => window.__fake && window.__fake.calls('get_state').length === 1);
  const drawn = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        window.__fake.release('get_state');
        const check = () => {
          if (document.querySelectorAll('.tiles .tile').length === 8)
            requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
  );
  draws.push(drawn);
  await page.waitForFunction(() => window.__fake.listened.has('replay://status'));
  events.push(
    await page.evaluate(
      (n) =>
        new Promise((resolve) => {
          const big = document.querySelector('[data-testid="replay-big"]');
          const start = performance.now();
          window.__fake.emit('replay://status', { bufferedSeconds: 10 + n, replay: true, width: 1920, height: 1080 });
          const check = () => {
            if (big.textContent === `0:${String(10 + n).padStart(2, '0')}`) resolve(performance.now() - start);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      run % 40,
    ),
  );
  await page.close();
}
await browser.close();
console.log(
  `Chromium, Instant Replay page from the get_state reply with 300 clips: ${stats(draws)} (target under 300 ms)`,
);
console.log(`Chromium, "replay://status" event to the next painted frame: ${stats(events)} (target under 16.7 ms)`);
