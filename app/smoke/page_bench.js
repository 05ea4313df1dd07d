// Times a "replay://status" event to the next painted frame in WebKitGTK: the event goes through
// the real backend's emit; the time runs from its arrival in the page to the first frame after
// the Output card shows the new resolution. Median and p95 of 50 runs.
const s = window.smoke;
try {
  await s.until(() => document.querySelector('.replay-page'));
  const video = () => [...document.querySelectorAll('.facts dd')][1]?.textContent ?? '';
  const times = [];
  for (let run = 0; run < 50; ++run) {
    const [width, height, label] = run % 2 ? [1280, 720, '720p'] : [1920, 1080, '1080p'];
    // The frame after the change is awaited from the change itself, not by polling.
    const painted = new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (!video().includes(label)) return;
        observer.disconnect();
        requestAnimationFrame(() => resolve(performance.now()));
      });
      observer.observe(document.querySelector('.facts'), { subtree: true, childList: true, characterData: true });
    });
    await s.emit('replay://status', { replay: true, bufferedSeconds: run, width, height });
    times.push((await painted) - s.eventAt);
    await s.sleep(30);
  }
  times.sort((a, b) => a - b);
  const at = (share) => times[Math.min(times.length - 1, Math.floor(share * times.length))].toFixed(1);
  await s.done({
    ok: true,
    figures: `WebKitGTK, "replay://status" event to the next painted frame: median ${at(0.5)} ms, p95 ${at(0.95)} ms (target under 16.7 ms)`,
  });
} catch (error) {
  await s.done({ ok: false, error: String(error?.message || error), errors: s.errors });
}
