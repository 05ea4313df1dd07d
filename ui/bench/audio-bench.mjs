// The Audio page levels benchmark in Chromium: runs app/smoke/audio_bench.js, the script the smoke
// host runs in the real web view, against the fake bridge, which answers at once with new levels
// at every poll; so the round trips are the page's own work. Run after `npm run build`:
// node bench/audio-bench.mjs
import { readFileSync } from 'node:fs';
import { clipVoiceState, mixerState } from '../tests/backend-records.mjs';
import { fixture, settings } from '../tests/browser/fixture.mjs';
import { startBrowser, uiRoot } from '../tests/browser/support.mjs';
import { runInPage } from './in-page.mjs';

const script = readFileSync(new URL('../../app/smoke/audio_bench.js', import.meta.url), 'utf8');

const devices = {
  outputs: [
    { id: 'quenda_speakers', name: 'Speakers', isDefault: true },
    { id: 'quenda_headphones', name: 'Headphones', isDefault: false },
  ],
  inputs: [],
  monitors: [],
};
const audio = { mixer: mixerState({ state: 'on', defaultId: 'quenda_speakers' }), clipVoice: clipVoiceState() };
const data = fixture();
Object.assign(data.get_state, {
  settings: { ...settings, audio: { enabled: false, view: 'mixer', devices: [] } },
  devices,
  audio,
});
Object.assign(data, {
  refresh_devices: devices,
  voice_probe: { inputs: [], outputs: [] },
  reply_sounds: { folder: '/tmp/Reply sounds', sounds: [] },
  audio_state: audio,
  set_audio: audio,
  audio_levels: { pcPeak: 0, mePeak: 0, outputs: [] },
});

// What the smoke host offers the script, done here with the fake bridge: its own calls over the
// page's message handler, and new levels for every poll, as pink noise would give.
function standIn() {
  const handler = window.webkit.messageHandlers.quenda;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    const m = JSON.parse(text);
    if (m.cmd === 'audio_levels') {
      const peak = () => 0.2 + Math.random() * 0.3;
      window.__fake.setReply('audio_levels', {
        pcPeak: peak(),
        mePeak: 0,
        outputs: [{ id: 'quenda_headphones', peak: peak() }],
      });
    }
    post(text);
  };
  let next = 1e9;
  const waiting = new Map();
  let uiReceive = window.__quendaReceive;
  Object.defineProperty(window, '__quendaReceive', {
    configurable: true,
    get: () => (m) => {
      const mine = m.reply !== undefined && waiting.get(m.reply);
      if (!mine) return uiReceive(m);
      waiting.delete(m.reply);
      if (m.ok) mine.resolve(m.value);
      else mine.reject(m.value);
    },
    set: (fn) => {
      uiReceive = fn;
    },
  });
  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      window.webkit.messageHandlers.quenda.postMessage(JSON.stringify({ type: 'invoke', id, cmd, args }));
    });
  Object.assign(window.smoke, { invoke, exec: async () => '' });
}

const browser = await startBrowser(`${uiRoot}dist`);
const page = await browser.open('', data);
await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
const result = await runInPage(page, script, standIn);
console.log(`Chromium, ${result.ok ? result.figures : `failed: ${result.error}`}`.replace('WebKitGTK, ', ''));
await page.close();
await browser.close();
