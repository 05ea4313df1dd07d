// The editor's audio preview against its video: the distance between the audio engine's position
// and the video's time after 60 s of playback in buffer mode (a 70 s clip with two stems) and in
// stream mode (a 620 s one), and the web process's resident memory with a 600 s clip of six stems
// decoded, beside how long their decoding took. Runs in the real web view through the smoke host (kind "editor"), and in Chromium
// through ui/bench/clips-bench.mjs, which gives the page the same window.smoke helpers.
const s = window.smoke;
const PLAY_SECONDS = 60;
const SAMPLE_MS = 1000;
const sh = (line) => s.exec(['sh', '-c', line]);
const video = () => document.querySelector('video');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

// What the engine makes of the page's audio facilities, seen from outside it.
const seen = { context: null, elements: [], started: 0, decodes: [] };
const createGain = AudioContext.prototype.createGain;
AudioContext.prototype.createGain = function (...args) {
  seen.context ??= this;
  return createGain.apply(this, args);
};
const createElementSource = AudioContext.prototype.createMediaElementSource;
AudioContext.prototype.createMediaElementSource = function (element) {
  seen.elements.push(element);
  return createElementSource.call(this, element);
};
// Each decode's start and end (ms) and its samples' size, to tell a slow decoder from decodes
// run one after another or twice.
const decodeAudioData = BaseAudioContext.prototype.decodeAudioData;
BaseAudioContext.prototype.decodeAudioData = function (bytes, ...rest) {
  const decode = { from: performance.now(), to: NaN, bytes: bytes.byteLength, pcm: 0 };
  seen.decodes.push(decode);
  return decodeAudioData.call(this, bytes, ...rest).then((buffer) => {
    decode.to = performance.now();
    decode.pcm = buffer.length * buffer.numberOfChannels * 4;
    return buffer;
  });
};
const startSource = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function (...args) {
  seen.started += 1;
  return startSource.apply(this, args);
};

// The lead the engine gives its stems: the output latency, or the base latency when that reads 0.
function lead() {
  const context = seen.context;
  const output = context?.outputLatency;
  return output && Number.isFinite(output) ? output : context?.baseLatency || 0;
}

// The transport's "m:ss.mmm", which in buffer mode is the engine's position.
function shownTime() {
  const [now] = (document.querySelector('.transport .time')?.textContent ?? '').split(' / ');
  const [minutes, seconds] = now.split(':');
  return Number(minutes) * 60 + Number(seconds);
}

// In stream mode the engine's position is where its stems play, less the lead they are given.
function enginePosition(mode) {
  if (mode === 'buffer') return shownTime();
  const playing = seen.elements.filter((e) => e.src && !e.paused);
  return playing.length ? median(playing.map((e) => e.currentTime)) - lead() : NaN;
}

// One reading per animation frame, taken after the editor's own frame has set its clock.
async function distances(mode, ms) {
  const values = [];
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await nextFrame();
    const d = enginePosition(mode) - video().currentTime;
    if (Number.isFinite(d)) values.push(Math.abs(d) * 1000);
  }
  return values;
}

// The frames the video shows in `ms`. WebKitGTK starts its count again at a seek.
async function framesShown(ms) {
  const count = () => video().getVideoPlaybackQuality().totalVideoFrames;
  let frames = 0;
  let last = count();
  const end = performance.now() + ms;
  while (performance.now() < end) {
    await s.sleep(250);
    const now = count();
    frames += now >= last ? now - last : now;
    last = now;
  }
  return frames;
}

async function shot(name) {
  if (!s.shots) return;
  const id = await s.windowId('Quenda — Clip editor');
  await s.exec(['import', '-window', id, `${s.shots}/webkit-bench-${name}.png`]);
}

// The web view's own process: in WebKitGTK the WebKitWebProcess under this program that plays the
// editor's sound on the sound server.
async function webkitWebProcess() {
  // ps cuts the command name to 15 characters.
  const table = await s.exec(['ps', '-e', '-o', 'pid=,ppid=,comm=']);
  const rows = table
    .trim()
    .split('\n')
    .map((line) => line.trim().split(/\s+/));
  const mine = new Set([String(window.__smokePid)]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of rows)
      if (mine.has(ppid) && !mine.has(pid)) grew = mine.add(pid) !== undefined;
  }
  const web = rows.filter(([pid, , comm]) => mine.has(pid) && comm.startsWith('WebKitWebProc')).map(([pid]) => pid);
  const playing = new Set([...(await s.exec(['pactl', 'list', 'sink-inputs'])).matchAll(/application\.process\.id = "(\d+)"/g)].map((m) => m[1]));
  const pid = web.find((p) => playing.has(p)) ?? (web.length === 1 ? web[0] : '');
  if (!pid) throw new Error(`no web process of the editor among ${web.join(', ')} (playing: ${[...playing].join(', ')})`);
  return pid;
}

// Found while the editor plays, as only then does its process hold a stream on the sound server.
// Chromium's stand-in finds its renderer afresh each time.
let webProcess = '';
const findWebProcess = async () => (s.webProcess ? s.webProcess() : (webProcess ||= await webkitWebProcess()));

async function residentMb() {
  const pid = await findWebProcess();
  const status = await s.exec(['cat', `/proc/${pid}/status`]);
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? NaN) / 1024;
}

// A clip of `seconds` with the picture and one sine per audio track, the first track their mix;
// small enough (600 kb/s) that Chromium's test route can serve the 620 s one whole.
async function makeClip(folder, name, seconds, tones) {
  const file = `${folder}/${name}.mkv`;
  const sines = tones.map((hz) => `-f lavfi -i sine=frequency=${hz}:sample_rate=48000:duration=${seconds}`).join(' ');
  const inputs = tones.map((_, i) => `[${i + 1}:a]`).join('');
  const maps = tones.map((_, i) => `-map ${i + 1}:a`).join(' ');
  await sh(
    `ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=${seconds} ${sines} ` +
      `-filter_complex '${inputs}amix=inputs=${tones.length}[m]' -map 0:v -map '[m]' ${maps} ` +
      `-c:v libx264 -preset ultrafast -b:v 600k -g 60 -pix_fmt yuv420p -c:a aac -b:a 64k '${file}'`,
  );
  return file;
}

// Opened as a tile opens it; loaded once the transport shows the clip's length and the video a frame.
async function open(file, seconds) {
  seen.elements.length = 0;
  seen.started = 0;
  seen.decodes.length = 0;
  await s.call('open_editor', { path: file });
  const whole = Math.floor(seconds);
  const length = `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}.`;
  await s.until(() => (document.querySelector('.transport .time')?.textContent ?? '').split(' / ')[1]?.startsWith(length), 120000);
  await s.until(() => video()?.readyState >= 2, 120000);
}

// Plays from the start and resolves once the engine's stems play.
async function play(mode) {
  s.click('Play');
  if (mode === 'buffer') await s.until(() => seen.started > 0, 300000);
  else await s.until(() => seen.elements.some((e) => e.src && !e.paused), 60000);
}

function pause() {
  if (document.querySelector('button[aria-label="Pause"]')) s.click('Pause');
}

async function drift(file, seconds, mode) {
  await open(file, seconds);
  // Buffer mode decodes every stem before it plays: pressed early, the video starts alone.
  await s.sleep(mode === 'buffer' ? 3000 : 1000);
  await play(mode);
  const first = median(await distances(mode, SAMPLE_MS));
  await findWebProcess();
  // Each jump of the picture is a hitch the user sees.
  let jumps = 0;
  const jumped = video();
  const countJump = () => (jumps += 1);
  jumped.addEventListener('seeking', countJump);
  const frames = await framesShown(PLAY_SECONDS * 1000 - 2 * SAMPLE_MS);
  await shot(mode);
  const last = await distances(mode, SAMPLE_MS);
  jumped.removeEventListener('seeking', countJump);
  // A video that failed meanwhile makes the distance meaningless: said beside it.
  const failed = video().error?.message ?? (document.body.innerText.includes('Preparing a preview copy') ? 'replaced by a preview copy' : '');
  const result = { first: round(first), at60: round(median(last)), max: round(Math.max(...last)), frames, jumps, failed };
  pause();
  return result;
}

const round = (value) => Math.round(value);
const tenths = (ms) => round(ms / 100) / 10;

// The six-stem clip opened and played: how its stems were fetched and decoded, and the web
// process's resident memory once they play.
async function sixStems(file, seconds) {
  // Unknown when no earlier part played, as the web process is found while the editor plays.
  const before = await residentMb().catch(() => NaN);
  const opened = performance.now();
  await open(file, seconds);
  if (seen.elements.length) throw new Error('the six-stem clip streams: its length is over the decoding limit');
  await play('buffer');
  const decodes = seen.decodes;
  const firstFrom = Math.min(...decodes.map((d) => d.from));
  const firstTo = Math.min(...decodes.map((d) => d.to));
  const result = {
    beforeMb: round(before),
    count: decodes.length,
    readyS: tenths(performance.now() - opened),
    fetchedS: tenths(firstFrom - opened),
    decodeS: tenths(Math.max(...decodes.map((d) => d.to)) - firstFrom),
    longestS: tenths(Math.max(...decodes.map((d) => d.to - d.from))),
    together: decodes.filter((d) => d.from < firstTo).length,
    fileMb: round(decodes.reduce((sum, d) => sum + d.bytes, 0) / 1e5) / 10,
    pcmMb: round(decodes.reduce((sum, d) => sum + d.pcm, 0) / 2 ** 20),
  };
  await s.sleep(5000);
  await shot('six-stems');
  result.decodedMb = round(await residentMb());
  pause();
  return result;
}

// A part that fails is named in its place, and the parts after it still run.
const figures = {};
const failures = [];
async function attempt(name, part) {
  try {
    figures[name] = await part();
  } catch (error) {
    figures[name] = { error: String(error) };
    failures.push(`${name}: ${error}\n${error?.stack ?? ''}`);
  }
  s.progress?.(figures);
}

try {
  const state = await s.call('get_state', {});
  const folder = state.settings.outputDir;
  await sh(`mkdir -p '${folder}'`);
  const short = await makeClip(folder, 'bench-70s', 70, [440, 880]);
  const long = await makeClip(folder, 'bench-620s', 620, [440, 880]);
  // Its AAC tracks end 21 ms past the sources: 599.95 s of them probe as 599.987 s, which the
  // editor decodes whole, where 600 s of them would probe as 600.021 s and stream.
  const six = await makeClip(folder, 'bench-600s-six', 599.95, [220, 440, 660, 880, 1100]);

  await attempt('buffer', () => drift(short, 70, 'buffer'));
  await attempt('stream', () => drift(long, 620, 'stream'));
  const context = seen.context;
  figures.latencyMs = { output: context?.outputLatency === undefined ? null : round(context.outputLatency * 1000), base: context?.baseLatency === undefined ? null : round(context.baseLatency * 1000) };
  figures.context = context?.state;
  await attempt('six', () => sixStems(six, 599.95));
  const page = failures.length ? document.body.innerText.replace(/\s+/g, ' ').slice(0, 300) : '';
  await s.done({ ok: !failures.length, error: failures.join('\n'), figures, page, errors: s.errors });
} catch (error) {
  const page = document.body.innerText.replace(/\s+/g, ' ').slice(0, 300);
  await s.done({ ok: false, error: `${error}\n${error?.stack ?? ''}`, figures, page, errors: s.errors });
}
