// Media for the editor tests, made with FFmpeg's lavfi sources at test time and served to the page
// in place of the app's asset scheme.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { uiRoot } from './support.mjs';

const folder = join(uiRoot, 'test-results', 'media');
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-hide_banner', '-loglevel', 'error', '-y', ...args]);

// The 20 s clip: picture with "Mixed audio", "System" (440 Hz) and "Microphone" (880 Hz).
function makeShort() {
  const mkv = join(folder, 'short.mkv');
  if (existsSync(join(folder, 'short-mic.m4a'))) return;
  ffmpeg(
    '-f',
    'lavfi',
    '-i',
    'testsrc2=size=640x360:rate=60:duration=20',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=440:sample_rate=48000:duration=20',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=880:sample_rate=48000:duration=20',
    '-filter_complex',
    '[1:a][2:a]amix=inputs=2[mix]',
    '-map',
    '0:v',
    '-map',
    '[mix]',
    '-map',
    '1:a',
    '-map',
    '2:a',
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-g',
    '60',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-b:a',
    '96k',
    '-metadata:s:a:0',
    'title=Mixed audio',
    '-metadata:s:a:1',
    'title=System',
    '-metadata:s:a:2',
    'title=Microphone',
    mkv,
  );
  ffmpeg('-i', mkv, '-map', '0', '-c', 'copy', join(folder, 'short.mp4'));
  ['mix', 'system', 'mic'].forEach((name, i) =>
    ffmpeg('-i', mkv, '-map', `0:a:${i}`, '-c', 'copy', join(folder, `short-${name}.m4a`)),
  );
}

// The 601 s clip, small and quick to make.
function makeLong() {
  if (existsSync(join(folder, 'long-system.m4a'))) return;
  ffmpeg(
    '-f',
    'lavfi',
    '-i',
    'testsrc2=size=160x90:rate=10:duration=601',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=440:sample_rate=32000:duration=601',
    '-c:v',
    'libx264',
    '-preset',
    'ultrafast',
    '-pix_fmt',
    'yuv420p',
    '-c:a',
    'aac',
    '-b:a',
    '32k',
    join(folder, 'long.mp4'),
  );
  ffmpeg('-i', join(folder, 'long.mp4'), '-map', '0:a', '-c', 'copy', join(folder, 'long-system.m4a'));
}

export function makeMedia() {
  mkdirSync(folder, { recursive: true });
  makeShort();
  makeLong();
  return folder;
}

export const ASSET_HOST = 'http://quenda-asset.test/';

// The app's asset URLs become plain HTTP ones on a host the test serves: media elements get it
// as the desktop shell's media address, images and fetch are sent there; all with CORS headers
// and Range answers as the app gives them.
export const assetRewrite = `(() => {
  window.__quendaMedia = Object.freeze({ 'quenda-asset://localhost/': '${ASSET_HOST}' });
  const fix = (v) => (typeof v === 'string' ? v.replace('quenda-asset://localhost/', '${ASSET_HOST}') : v);
  const d = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', { ...d, set(v) { d.set.call(this, fix(v)); } });
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) { return setAttribute.call(this, name, name === 'src' ? fix(value) : value); };
  const fetch0 = window.fetch;
  window.fetch = (input, init) => fetch0(fix(input), init);
})();`;

const TYPES = { mp4: 'video/mp4', mkv: 'video/x-matroska', m4a: 'audio/mp4', jpg: 'image/jpeg' };

// Serves `${ASSET_HOST}<encoded path>` from the media folder by the path's file name; records
// each request's resource type, and lets a test hold or break a file.
export async function routeAssets(page, { broken = new Set(), hold = new Map() } = {}) {
  const requests = [];
  await page.route(`${ASSET_HOST}**`, async (route) => {
    const request = route.request();
    const path = decodeURIComponent(new URL(request.url()).pathname.slice(1));
    const name = path.split('/').pop();
    requests.push({ name, type: request.resourceType() });
    if (hold.has(name)) await hold.get(name);
    const cors = { 'access-control-allow-origin': '*', 'accept-ranges': 'bytes' };
    if (broken.has(name))
      return route.fulfill({ status: 200, headers: { ...cors, 'content-type': 'video/mp4' }, body: 'not a video' });
    let body;
    try {
      body = readFileSync(join(folder, name));
    } catch {
      return route.fulfill({ status: 404, headers: cors, body: '' });
    }
    const type = TYPES[name.split('.').pop()] ?? 'application/octet-stream';
    const range = /bytes=(\d+)-(\d*)/.exec(request.headers().range ?? '');
    if (!range) return route.fulfill({ status: 200, headers: { ...cors, 'content-type': type }, body });
    const first = Number(range[1]);
    const last = range[2] ? Math.min(Number(range[2]), body.length - 1) : body.length - 1;
    return route.fulfill({
      status: 206,
      headers: { ...cors, 'content-type': type, 'content-range': `bytes ${first}-${last}/${body.length}` },
      body: body.subarray(first, last + 1),
    });
  });
  return requests;
}
