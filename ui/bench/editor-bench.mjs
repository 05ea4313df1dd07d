// The editor's audio preview beside its video, in Chromium and in WebKitGTK: both run
// app/smoke/editor_bench.js, Chromium against the fake bridge with window.smoke stood in for by
// the helpers below (FFmpeg makes the clips and the stems the program would), WebKitGTK in the
// real editor window through the UI smoke host when it is built and an X server is there.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { fixture } from '../tests/browser/fixture.mjs';
import { assetRewrite, makeMedia, routeAssets } from '../tests/browser/media.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { runInPage } from './in-page.mjs';
import { inWebKit } from './in-webkit.mjs';

const scriptPath = new URL('../../app/smoke/editor_bench.js', import.meta.url).pathname;
// Asynchronous, so the browser's connection is served while FFmpeg works.
const run = async (program, args) =>
  (await promisify(execFile)(program, args, { encoding: 'utf8', maxBuffer: 64 << 20 })).stdout;

// What `editor_load` answers for a clip: its probe, the picture remuxed to MP4, one stem a track.
async function editorLoad(path) {
  const probe = JSON.parse(await run('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', path]));
  const picture = probe.streams.find((s) => s.codec_type === 'video');
  const audio = probe.streams.filter((s) => s.codec_type === 'audio');
  const name = basename(path).replace(/\.[^.]+$/, '');
  const folder = join(path, '..');
  const video = join(folder, `${name}-video.mp4`);
  const ffmpeg = (...args) => run('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
  await ffmpeg('-i', path, '-map', '0:v:0', '-an', '-c', 'copy', '-movflags', '+faststart', video);
  const stems = audio.map((_, i) => join(folder, `${name}-a${i}.m4a`));
  await Promise.all(stems.map((stem, i) => ffmpeg('-i', path, '-map', `0:a:${i}`, '-c', 'copy', '-vn', stem)));
  const [num, den] = picture.r_frame_rate.split('/').map(Number);
  return {
    path,
    probe: {
      duration: Math.round(Number(probe.format.duration) * 1000) / 1000,
      video: { width: picture.width, height: picture.height, fps: num / den, codec: picture.codec_name },
      audio: audio.map((s, i) => ({ index: i, codec: s.codec_name, channels: s.channels, title: s.tags?.title ?? '' })),
    },
    size: statSync(path).size,
    video,
    stems,
    meta: null,
  };
}

// A process's file under /proc, empty once the process is gone.
function procFile(pid, name) {
  try {
    return readFileSync(`/proc/${pid}/${name}`, 'utf8');
  } catch {
    return '';
  }
}

// The renderer of the editor's page, the only page open: the largest renderer under this program
// that is not the browser's own pages' one (a spare renderer holds nothing yet).
function rendererProcess() {
  const children = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    const ppid = /PPid:\s+(\d+)/.exec(procFile(pid, 'status'))?.[1];
    if (ppid) children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  }
  const mine = [];
  const visit = (pid) => (children.get(pid) ?? []).forEach((child) => (mine.push(child), visit(child)));
  visit(String(process.pid));
  const resident = (pid) => Number(/VmRSS:\s+(\d+)/.exec(procFile(pid, 'status'))?.[1] ?? 0);
  const renderers = mine.filter((pid) => {
    // A renderer's title replaces its arguments: one text, separated by spaces.
    const args = procFile(pid, 'cmdline').split(/[\0 ]/);
    return args.includes('--type=renderer') && !args.includes('--top-chrome-webui');
  });
  return renderers.sort((a, b) => resident(b) - resident(a))[0] ?? '';
}

// The smoke host's helpers the script uses, over the fake bridge.
function standIn(folder) {
  Object.assign(window.smoke, {
    shots: '',
    exec: (argv) => window.__benchExec(argv),
    webProcess: () => window.__benchRenderer(),
    async call(cmd, args) {
      if (cmd === 'get_state') return { settings: { outputDir: folder } };
      if (cmd !== 'open_editor') throw new Error(`no stand-in for ${cmd}`);
      window.__fake.setReply('editor_load', await window.__benchLoad(args.path));
      window.__fake.emit('editor://open', { path: args.path });
      return null;
    },
    progress: (figures) => window.__benchProgress(figures),
  });
}

async function inChromium(browser) {
  const folder = makeMedia();
  const data = fixture();
  data.list_clips = [];
  data.editor_peaks = [];
  // What was measured before a crash of the page is still printed.
  let progress = {};
  const page = await browser.open('#editor', data, undefined, async (p) => {
    await p.addInitScript(assetRewrite);
    await routeAssets(p);
    await p.exposeFunction('__benchExec', (argv) =>
      run(argv[0], argv.slice(1)).catch((failure) => String(failure.stdout ?? '')),
    );
    await p.exposeFunction('__benchLoad', editorLoad);
    await p.exposeFunction('__benchRenderer', rendererProcess);
    await p.exposeFunction('__benchProgress', (figures) => (progress = figures));
  });
  page.on('crash', () => console.error('Chromium: the editor page crashed'));
  await page.waitForFunction(() => window.__fake.listened.has('editor://open'));
  const script = readFileSync(scriptPath, 'utf8');
  const result = await runInPage(page, script, standIn, folder).catch((failure) => ({
    ok: false,
    error: String(failure.message ?? failure),
    figures: progress,
  }));
  await page.close().catch(() => {});
  for (const file of readdirSync(folder).filter((name) => name.startsWith('bench-'))) rmSync(join(folder, file));
  return result;
}

// A figure measured before a later step failed still counts; a part that failed reads "failed".
const cell = (result, pick) => {
  try {
    return pick(result.figures ?? {});
  } catch {
    return 'failed';
  }
};
const part = (figures, show) => (figures.error ? 'failed' : show(figures));
const distance = (d) =>
  part(d, () => `${d.at60} ms (max ${d.max}, 1 s in ${d.first})${d.failed ? `, video failed: ${d.failed}` : ''}`);
const latency = (f) => `${f.latencyMs.output ?? '–'} / ${f.latencyMs.base ?? '–'} ms`;

// Prints both engines' figures side by side, with the first failure's reason under the table.
export async function editorBench(browser) {
  const chromium = await inChromium(browser);
  // The same script in the real editor window.
  const webkit = await inWebKit(scriptPath, 'editor', 1200);
  const rows = [
    ['audio − video after 60 s, buffer mode (target under 50 ms)', (f) => distance(f.buffer)],
    ['audio − video after 60 s, stream mode (target under 50 ms)', (f) => distance(f.stream)],
    [
      'video frames shown in those 60 s, buffer / stream',
      (f) => `${f.buffer.frames ?? '–'} / ${f.stream.frames ?? '–'}`,
    ],
    ['picture jumps in those 60 s, buffer / stream', (f) => `${f.buffer.jumps ?? '–'} / ${f.stream.jumps ?? '–'}`],
    [
      'web process resident, 600 s six-stem clip, buffer mode',
      (f) => part(f.six, (x) => `${x.decodedMb} MB (${x.beforeMb} MB before opening it)`),
    ],
    [
      'six stems: open to playing / to decoding / decoding / longest',
      (f) => part(f.six, (x) => `${x.readyS} s / ${x.fetchedS} s / ${x.decodeS} s / ${x.longestS} s`),
    ],
    [
      'six stems: decodes, started together, files, samples',
      (f) => part(f.six, (x) => `${x.count}, ${x.together}, ${x.fileMb} MB, ${x.pcmMb} MB`),
    ],
    ['audio context output / base latency', latency],
  ];
  const table = [
    ['Editor audio preview', 'WebKitGTK', 'Chromium'],
    ...rows.map(([label, pick]) => [label, cell(webkit, pick), cell(chromium, pick)]),
  ];
  const widths = table[0].map((_, column) => Math.max(...table.map((row) => row[column].length)));
  for (const row of table) console.log(row.map((text, column) => text.padEnd(widths[column])).join('  '));
  for (const [engine, result] of [
    ['WebKitGTK', webkit],
    ['Chromium', chromium],
  ]) {
    if (!result.ok) console.log(`${engine}: ${result.error}`);
  }
}

// Alone, after `npm run build`: node bench/editor-bench.mjs
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const browser = await startBrowser(`${uiRoot}dist`);
  await editorBench(browser);
  await browser.close();
}
