// The clip editor as a user tries it, over a clip FFmpeg makes: it plays with two lanes and their
// waveforms, a track left out is not heard (the null sink's monitor recorded by parec, measured by
// sox), and I, O and "Save trimmed copy" make a cut in the Cut folder that both lists show.
const s = window.smoke;
const checks = {};
const sh = (line) => s.exec(['sh', '-c', line]);
const text = (selector) => document.querySelector(selector)?.textContent.trim() ?? '';
const video = () => document.querySelector('video');
const laneRow = (title) => [...document.querySelectorAll('.lane-row')].find((r) => r.querySelector('.title')?.textContent.trim() === title);
const amplitude = (stat) => Number(/RMS\s+amplitude:\s+([\d.e+-]+)/.exec(stat)?.[1] ?? NaN);
const seconds = (clock) => (clock ? clock.split(':').reduce((total, part) => total * 60 + Number(part), 0) : NaN);
const firstClock = (line) => seconds(/\d+:\d{2}(?::\d{2})?\.\d{3}/.exec(line)?.[0]);
// The time the page shows: the sound's own clock while it plays decoded tracks.
const shownTime = () => firstClock(text('.transport .time'));
const inTime = () => firstClock(text('.times span:first-child'));
const outTime = () => firstClock(text('.times span:last-child'));
const work = `/tmp/quenda-smoke-editor-${Date.now()}`;
// The band's edges are 100 Hz wide: sox's default (5 % of the 24 kHz band) passes a pure 440 Hz
// tone at -38 dB and takes 9 dB off 880 Hz.
const BAND = 'sinc -t 100 800-960';
// The sound server takes a moment to play what the page changed.
const SETTLE = 1;
let recorder = '';
// What the script is doing, told when it fails; it ends itself before the host's limit does.
let step = 'making the clip';
const watchdog = setTimeout(
  () => void s.done({ ok: false, error: `still ${step}`, checks, mediaErrors, errors: s.errors }),
  330000 * s.timeScale,
);
const mediaErrors = [];

async function shot(name) {
  if (!s.shots) return;
  const id = await s.windowId('Quenda — Clip editor');
  if (id) await s.exec(['import', '-window', id, `${s.shots}/webkit-${name}.png`]);
}

async function key(name) {
  const id = await s.windowId('Quenda — Clip editor');
  await s.exec(['xdotool', 'windowactivate', '--sync', id]);
  await s.exec(['xdotool', 'key', '--clearmodifiers', name]);
}

async function stopRecorder() {
  if (!recorder) return;
  const pid = recorder;
  recorder = '';
  // Stopped by SIGINT, parec writes out what it holds.
  await sh(`kill -INT ${pid} 2>/dev/null; while kill -0 ${pid} 2>/dev/null; do sleep 0.05; done`);
}

const isPlaying = () => !!document.querySelector('[aria-label="Pause"]');
const clocks = () => ({ video: video()?.currentTime ?? 0, shown: shownTime() });

// Plays on, once any preview copy the page asked for is there: on a loaded machine the web view's
// decoder can fail at a seek, and the page then swaps in a copy it makes.
async function keepPlaying() {
  await s.until(() => !text('.veil') && !text('.status').startsWith('Preparing'), 240000);
  if (!isPlaying()) s.click('Play');
  await s.until(isPlaying, 20000);
}

// Until both the picture and the sound have advanced by span seconds from the clocks from; false
// when playback stopped or failed first.
async function advance(from, span) {
  const failures = mediaErrors.length;
  await s.until(
    () => (video().currentTime >= from.video + span && shownTime() >= from.shown + span) || !isPlaying() || mediaErrors.length > failures,
    90000,
  );
  return isPlaying() && mediaErrors.length === failures;
}

// The band's level against the whole sound in the median quarter second: a loaded machine's
// dropouts click across every band, but only in a few pieces. Filtered whole first, so no piece
// starts with the filter's own onset.
async function bandLevel(file, length) {
  const piece = 0.25;
  const pieces = Math.floor((length - SETTLE) / piece);
  const rms = `stat 2>&1 | awk '/RMS +amplitude/ {print $3}'`;
  const lines = await sh(
    `sox ${file} ${file}.band.wav ${BAND} && for i in $(seq 0 ${pieces - 1}); do ` +
      `t=$(awk "BEGIN {print ${SETTLE} + $i * ${piece}}"); ` +
      `echo "$(sox ${file} -n trim $t ${piece} ${rms}) $(sox ${file}.band.wav -n trim $t ${piece} ${rms})"; done`,
  );
  const levels = lines
    .trim()
    .split('\n')
    .map((line) => line.split(' ').map(Number))
    .filter(([whole, band]) => whole > 0 && band >= 0)
    .map(([whole, band]) => 20 * Math.log10(Math.max(band, 1e-9) / whole))
    .sort((a, b) => a - b);
  return Math.round(levels[Math.floor(levels.length / 2)] * 10) / 10;
}

// What the null sink plays while the picture and the sound both advance by span seconds.
async function listen(name, span) {
  const file = `${work}/${name}.wav`;
  for (let attempt = 1; attempt <= 3; attempt++) {
    await keepPlaying();
    recorder = (
      await sh(`parec -d @DEFAULT_MONITOR@ --latency-msec=20 --rate=48000 --channels=1 --file-format=wav ${file} >/dev/null 2>&1 & echo $!`)
    ).trim();
    await sh(`for i in $(seq 600); do [ "$(stat -c %s ${file} 2>/dev/null || echo 0)" -gt 4800 ] && break; sleep 0.05; done`);
    const from = clocks();
    const started = performance.now();
    const advanced = await advance(from, SETTLE + span);
    const to = clocks();
    const wall = (performance.now() - started) / 1000;
    // Where the page's sound went while it was recorded, told when it was not heard.
    const route = await sh(
      `pactl get-default-sink; pactl list short sinks; pactl list sink-inputs | grep -E '^Sink Input|Sink:|Corked:|Mute:|Volume: f|application.name'`,
    );
    await stopRecorder();
    if (!advanced) continue;
    const whole = await sh(`sox ${file} -n trim ${SETTLE} stat 2>&1`);
    const length = Number((await sh(`soxi -D ${file}`)).trim());
    return {
      attempt,
      advanced: Math.round(Math.min(to.video - from.video, to.shown - from.shown) * 100) / 100,
      recorded: Math.round(length * 100) / 100,
      // Against the time the page's clocks took: a sound clock far ahead ran without playing.
      wall: Math.round(wall * 100) / 100,
      shown: Math.round((to.shown - from.shown) * 100) / 100,
      frequency: Number(/Rough\s+frequency:\s+(\d+)/.exec(whole)?.[1] ?? NaN),
      rms: amplitude(whole),
      bandDb: await bandLevel(file, length),
      route: route.trim().split('\n'),
    };
  }
  throw new Error(`playback did not run for ${span} s in three tries`);
}

// A faster picture and sound both go on, from the start: on a loaded machine the listening steps'
// retries can play the clip to its end, which stops playback.
async function fasterPlays() {
  for (let attempt = 1; attempt <= 3; attempt++) {
    await key('Home');
    await keepPlaying();
    await key('Up');
    await s.until(() => video().playbackRate === 1.25, 20000);
    const played = await advance(clocks(), 1);
    await key('Down');
    await s.until(() => video().playbackRate === 1, 20000);
    if (played) return attempt;
  }
  return 0;
}

// In and out by the keys while both clocks advance.
async function keyInOut() {
  for (let attempt = 1; attempt <= 3; attempt++) {
    // From the start (in is still there), so a slow machine's earlier steps leave a whole second.
    await key('Home');
    await keepPlaying();
    const fullOut = outTime();
    await key('i');
    await s.until(() => inTime() > 0, 20000);
    const inPoint = inTime();
    if (!(await advance({ video: inPoint, shown: inPoint }, 1))) continue;
    await key('o');
    await s.until(() => outTime() !== fullOut, 20000);
    return { attempt, in: inPoint, out: outTime() };
  }
  throw new Error('playback did not run for the in and out keys in three tries');
}

try {
  await sh(`mkdir -p ${work}`);
  const state = await s.call('get_state', {});
  const folder = state.settings.outputDir;
  const clip = `${folder}/short.mkv`;
  await sh(
    `ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=60:duration=20 ` +
      `-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=20 ` +
      `-filter_complex '[1:a][2:a]amix=inputs=2[m]' -map 0:v -map '[m]' -map 1:a -map 2:a -c:v libx264 -preset ultrafast ` +
      `-pix_fmt yuv420p -c:a aac -metadata:s:a:0 title='Mixed audio' -metadata:s:a:1 title=System ` +
      `-metadata:s:a:2 title=Microphone '${clip}'`,
  );

  step = 'opening the clip';
  // Opened as a tile or the launcher opens it: the command shows the window and sends it the path.
  await s.call('open_editor', { path: clip });
  await s.until(() => document.querySelectorAll('.lane canvas').length === 2, 90000);
  await s.until(() => [...document.querySelectorAll('.lane canvas')].every((c) => Number(c.dataset.bars) > 50), 60000);
  await s.until(() => video()?.readyState >= 2, 150000);
  video().addEventListener('error', () => mediaErrors.push(`${video().error?.code} ${video().error?.message} at ${video().currentTime}`));
  checks.lanes = [...document.querySelectorAll('.lane-row .title')].map((t) => t.textContent.trim());

  step = 'listening to both lanes';
  // Both lanes heard first, so the band is shown to catch the microphone's tone when it plays.
  await s.until(() => text('.labels .mono') === '2 of 2 audio');
  checks.bothHeard = await listen('both', 2);
  step = 'listening with the microphone left out';
  laneRow('Microphone').querySelector('button').click();
  await s.until(() => text('.labels .mono') === '1 of 2 audio');
  checks.microphoneLeftOut = await listen('system', 3);
  await shot('editor');

  step = 'changing the speed';
  checks.fasterPlays = await fasterPlays();

  step = 'setting in and out';
  // In and out by the keys while it plays, then a trimmed copy.
  Object.assign(checks, await keyInOut());
  // Out at the playing time stops playback at once, unless the click comes first.
  if (isPlaying()) s.click('Pause');
  checks.selected = seconds(/Selected · ([\d:.]+)/.exec(text('.transport'))?.[1]);
  step = 'saving the trimmed copy';
  s.click('Save trimmed copy');
  await s.until(() => text('.status').startsWith('✓ Cut saved to'), 120000);
  checks.status = text('.status');
  const listed = await s.call('list_clips', { limit: 300 });
  const cut = listed.find((c) => c.isCut && c.cutFrom === clip);
  checks.cut = cut ? cut.path.slice(folder.length + 1) : 'missing';
  checks.cutLength = cut?.probe?.duration;
  await s.until(() => [...document.querySelectorAll('.side .row')].some((r) => r.classList.contains('fresh')), 30000);
  checks.sideList = document.querySelectorAll('.side .row').length;
  await shot('editor-cut');

  const heard = (m, span) => m.advanced >= span && m.recorded >= SETTLE + span && m.rms > 0.01;
  // Each bound by name, so a failed run says which one it missed.
  const bounds = {
    lanes: checks.lanes.join() === 'Microphone,All PC sound',
    bothHeard: heard(checks.bothHeard, 2) && checks.bothHeard.bandDb >= -10,
    microphoneLeftOut: heard(checks.microphoneLeftOut, 3),
    heardTone: Math.abs(checks.microphoneLeftOut.frequency - 440) <= 15,
    leftOutBand: checks.microphoneLeftOut.bandDb <= -40,
    fasterPlays: checks.fasterPlays > 0,
    selected: checks.selected >= 1 && Math.abs(checks.out - checks.in - checks.selected) < 0.002,
    // A fast cut starts at the keyframe before in.
    cutLength: checks.cutLength >= checks.selected - 0.05,
    cutFolder: checks.cut.startsWith('Cut/'),
    sideList: checks.sideList === 2,
    pageErrors: s.errors.length === 0,
  };
  const failed = Object.keys(bounds).filter((name) => !bounds[name]);
  const ok = failed.length === 0;
  clearTimeout(watchdog);
  await sh(`rm -rf ${work}`);
  await s.done({ ok, failed, checks, mediaErrors, errors: s.errors });
} catch (error) {
  clearTimeout(watchdog);
  await stopRecorder();
  await sh(`rm -rf ${work}`);
  const seen = document.body.innerText.replace(/\s+/g, ' ').slice(0, 400);
  const v = video();
  const player = v && { source: v.currentSrc.slice(0, 5), networkState: v.networkState, time: v.currentTime, paused: v.paused, seeking: v.seeking, readyState: v.readyState };
  await s.done({ ok: false, error: `${step}: ${error?.message ?? error} ${error?.stack ?? ''}`, seen, player, mediaErrors, checks, errors: s.errors });
}
