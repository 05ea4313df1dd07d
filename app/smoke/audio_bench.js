// The Audio page with the mixer on for 60 s, in the real main window on the machine's sound
// server: the page's own level polling is timed at the bridge, from the poll's message leaving
// the page to its reply arriving, beside get_state calls made in the same run, one every 100 ms
// between the polls. Prints p50, p95 and the longest round trip of both, the polls that came late
// (more than 150 ms after the one before), those sent while the one before was still unanswered,
// how often a 100 ms timer of the bench's own came late, and the page's update after each levels
// reply: from the reply to the next task, so the script work it set off, not the painting. Pink noise plays into the speakers
// meanwhile, so the levels move as they do in use; the figures say how many replies changed them.
// The page's clock counts whole milliseconds. Run with QUENDA_SMOKE_MIXER=play, so that the mixer
// really plays.
const s = window.smoke;
const SECONDS = 60;
const POLL_MS = 100;
const LATE_MS = 150;
const pactl = (...args) => s.exec(['pactl', ...args]);
const modules = [];
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? '';
const navRow = (label) =>
  [...document.querySelectorAll('.nav .row')].find((row) => row.querySelector('.label')?.textContent.trim() === label);

// Every invoke the page sends, by id, and its round trip once the reply is in.
const sent = new Map();
const trips = { audio_levels: [], get_state: [] };
const pollStarts = [];
let overlapping = 0;
let lastLevels = '';
let levelChanges = 0;
const updates = [];
// A task after everything the reply set off on the page's thread; a message, as timers are clamped.
const nextTask = new MessageChannel();
const afterTask = [];
nextTask.port1.onmessage = () => afterTask.shift()?.();
let measuring = false;
const handler = window.webkit.messageHandlers.quenda;
const post = handler.postMessage.bind(handler);
handler.postMessage = (message) => {
  const m = JSON.parse(message);
  if (measuring && m.type === 'invoke' && m.cmd in trips) {
    const now = performance.now();
    if (m.cmd === 'audio_levels') {
      if ([...sent.values()].some((call) => call.cmd === 'audio_levels')) overlapping += 1;
      pollStarts.push(now);
    }
    sent.set(m.id, { cmd: m.cmd, at: now });
  }
  post(message);
};
const receiving = Object.getOwnPropertyDescriptor(window, '__quendaReceive');
Object.defineProperty(window, '__quendaReceive', {
  configurable: true,
  get: () => {
    const inner = receiving.get();
    return (m) => {
      const call = m.reply !== undefined && sent.get(m.reply);
      if (call) {
        sent.delete(m.reply);
        trips[call.cmd].push(performance.now() - call.at);
        if (call.cmd === 'audio_levels' && m.ok && JSON.stringify(m.value) !== lastLevels) {
          lastLevels = JSON.stringify(m.value);
          levelChanges += 1;
        }
        if (call.cmd === 'audio_levels') {
          const replied = performance.now();
          afterTask.push(() => updates.push(performance.now() - replied));
          nextTask.port2.postMessage(0);
        }
      }
      inner(m);
    };
  },
  set: receiving.set,
});

let noise = '';
const unload = async () => {
  if (noise) await s.exec(['kill', noise]);
  noise = '';
  for (const id of modules.splice(0).reverse()) await pactl('unload-module', id);
};
const sorted = (values) => [...values].sort((a, b) => a - b);
const at = (values, share) => sorted(values)[Math.min(values.length - 1, Math.floor(share * values.length))];
const spread = (values) =>
  values.length
    ? `p50 ${at(values, 0.5).toFixed(1)} ms, p95 ${at(values, 0.95).toFixed(1)} ms, max ${at(values, 1).toFixed(1)} ms over ${values.length}`
    : 'none';

try {
  for (const args of [
    ['module-null-sink', 'sink_name=quenda_speakers', 'sink_properties=device.description=Speakers'],
    ['module-null-sink', 'sink_name=quenda_headphones', 'sink_properties=device.description=Headphones'],
  ]) {
    modules.push((await pactl('load-module', ...args)).trim());
  }
  await pactl('set-default-sink', 'quenda_speakers');

  await s.until(() => document.querySelector('.replay-page'));
  navRow('Audio').click();
  await s.until(() => text('h1') === 'Audio');
  // Adding an output turns the mixer on, with a second output to play into.
  await s.until(() => document.querySelector('.lane[aria-label="Speakers"]'), 30000);
  if (!document.querySelector('.add-lane')) s.click('Refresh devices');
  await s.until(() => document.querySelector('.add-lane'), 30000);
  document.querySelector('.add-lane').click();
  await s.until(() => document.querySelector('.topbar .dot.on'), 30000);
  const state = await s.invoke('audio_state');
  const mixer = state.mixer;

  noise = (
    await s.exec([
      'sh',
      '-c',
      'sox -q -n -t raw -r 48000 -c 2 -e signed -b 16 - synth 90 pinknoise vol 0.5 | ' +
        'pacat --device=quenda_speakers --format=s16le --rate=48000 --channels=2 >/dev/null 2>&1 & echo $!',
    ])
  ).trim();
  await s.sleep(1000);
  // A timer of the bench's own, beside the page's: late too means the page's thread was held up.
  const probeStarts = [];
  const probe = setInterval(() => probeStarts.push(performance.now()), POLL_MS);
  measuring = true;
  const end = performance.now() + SECONDS * 1000;
  await s.sleep(POLL_MS / 2);
  while (performance.now() < end) {
    const next = performance.now() + POLL_MS;
    await s.invoke('get_state');
    await s.sleep(Math.max(0, next - performance.now()));
  }
  measuring = false;
  clearInterval(probe);
  await s.sleep(500);

  const intervals = (starts) => starts.slice(1).map((t, i) => t - starts[i]);
  const gaps = intervals(pollStarts);
  const late = gaps.filter((gap) => gap > LATE_MS).length;
  const probeLate = intervals(probeStarts).filter((gap) => gap > LATE_MS).length;
  const levels = trips.audio_levels;
  const ok = s.errors.length === 0 && levels.length > 0 && trips.get_state.length > 0;
  await unload();
  await s.done({
    ok,
    mixer: { state: mixer.state, outputs: mixer.outputs?.map((o) => `${o.id} ${o.state}`) },
    figures:
      `WebKitGTK, ${SECONDS} s of the Audio page with the mixer ${mixer.state}: ` +
      `audio_levels (the page's ${POLL_MS} ms poll) ${spread(levels)}; ` +
      `get_state in the same run ${spread(trips.get_state)}; ` +
      `${late} of ${gaps.length} poll intervals over ${LATE_MS} ms (longest ${gaps.length ? at(gaps, 1).toFixed(1) : 0} ms), ` +
      `${overlapping} polls sent while the one before was unanswered (target p95 under 5 ms, none late); ` +
      `${levelChanges} replies changed the levels; the page's update after each reply ${spread(updates)}; ` +
      `the bench's own ${POLL_MS} ms timer came late ${probeLate} times`,
    errors: s.errors,
  });
} catch (error) {
  const page = document.querySelector('.page')?.textContent.trim().slice(0, 300) ?? '';
  await unload();
  await s.done({ ok: false, error: String(error?.message || error), page, errors: s.errors });
}
