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

const work = `/tmp/quenda-smoke-editor-${Date.now()}`;
try {
  const state = await s.call('get_state', {});
  const folder = state.settings.outputDir;
  const clip = `${folder}/short.mkv`;
  await sh(
    `mkdir -p ${work} && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=60:duration=20 ` +
      `-f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -f lavfi -i sine=frequency=880:sample_rate=48000:duration=20 ` +
      `-filter_complex '[1:a][2:a]amix=inputs=2[m]' -map 0:v -map '[m]' -map 1:a -map 2:a -c:v libx264 -preset ultrafast ` +
      `-pix_fmt yuv420p -c:a aac -metadata:s:a:0 title='Mixed audio' -metadata:s:a:1 title=System ` +
      `-metadata:s:a:2 title=Microphone '${clip}'`,
  );

  // Opened as a tile or the launcher opens it: the command shows the window and sends it the path.
  await s.call('open_editor', { path: clip });
  await s.until(() => document.querySelectorAll('.lane canvas').length === 2, 60000);
  await s.until(() => [...document.querySelectorAll('.lane canvas')].every((c) => Number(c.dataset.bars) > 50), 30000);
  await s.until(() => video()?.readyState >= 2, 30000);
  checks.lanes = [...document.querySelectorAll('.lane-row .title')].map((t) => t.textContent.trim());

  laneRow('Microphone').querySelector('button').click();
  await s.until(() => text('.labels .mono') === '1 of 2 audio');
  s.click('Play');
  await s.until(() => video().currentTime > 1, 20000);
  checks.playing = video().currentTime;
  await sh(`timeout 4 parec -d @DEFAULT_MONITOR@ --rate=48000 --channels=1 --file-format=wav ${work}/heard.wav >/dev/null 2>&1 &`);
  await s.sleep(4500);
  await shot('editor');
  const whole = await sh(`sox ${work}/heard.wav -n trim 0.5 stat 2>&1`);
  const band = await sh(`sox ${work}/heard.wav -n trim 0.5 sinc 800-960 stat 2>&1`);
  checks.frequency = Number(/Rough\s+frequency:\s+(\d+)/.exec(whole)?.[1] ?? NaN);
  checks.microphoneBandDb = Math.round(20 * Math.log10(amplitude(band) / amplitude(whole)));
  checks.heardRms = amplitude(whole);

  // In and out by the keys while it plays, then a trimmed copy.
  await key('i');
  await s.until(() => text('.times span').length > 0 && !text('.times span').startsWith('0:00.000'), 10000);
  await s.sleep(1500);
  await key('o');
  await s.until(() => !text('.transport').includes('Selected · 0:20'), 10000);
  s.click('Pause');
  checks.selected = /Selected · ([\d:.]+)/.exec(text('.transport'))?.[1];
  s.click('Save trimmed copy');
  await s.until(() => text('.status').startsWith('✓ Cut saved to'), 60000);
  checks.status = text('.status');
  const listed = await s.call('list_clips', { limit: 300 });
  const cut = listed.find((c) => c.isCut && c.cutFrom === clip);
  checks.cut = cut ? cut.path.slice(folder.length + 1) : 'missing';
  checks.cutLength = cut?.probe?.duration;
  await s.until(() => [...document.querySelectorAll('.side .row')].some((r) => r.classList.contains('fresh')), 20000);
  checks.sideList = document.querySelectorAll('.side .row').length;
  await shot('editor-cut');

  const ok =
    checks.lanes.join() === 'Microphone,All PC sound' &&
    checks.playing > 1 &&
    Math.abs(checks.frequency - 440) <= 15 &&
    checks.heardRms > 0.01 &&
    checks.microphoneBandDb <= -40 &&
    checks.cut.startsWith('Cut/') &&
    checks.sideList === 2 &&
    s.errors.length === 0;
  await sh(`rm -rf ${work}`);
  await s.done({ ok, checks, errors: s.errors });
} catch (error) {
  await sh(`rm -rf ${work}`);
  const seen = document.body.innerText.replace(/\s+/g, ' ').slice(0, 400);
  await s.done({ ok: false, error: String(error?.stack || error), seen, checks, errors: s.errors });
}
