import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fixture, settings } from './fixture.mjs';
import { startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const START = new Date('2026-03-02T12:00:00Z').getTime();
// The page's time stands still here once it has loaded.
const NOW = START + 60_000;

const channel = (id, extra = {}) => ({ id, volume: 100, muted: false, pc: true, me: false, eqOn: true, eqPreset: 'flat', eq: [0, 0, 0, 0, 0, 0], ...extra });

const VOICE = {
  version: 1,
  inputDevice: 'mic-usb',
  outputDevice: '',
  recordingDevice: '',
  inputChannel: -1,
  denoiser: 'rnnoise',
  preset: 'warm',
  inputDb: 0,
  outputDb: 0,
  warmthDb: 2,
  bodyDb: -1,
  clarityDb: 1,
  highPass: true,
  highPassHz: 70,
  expander: true,
  gateDb: -55,
  compressor: true,
  thresholdDb: -20,
  ratio: 2.5,
  deEsser: true,
  deEsserDb: -24,
  eq: true,
  bypass: false,
  muted: false,
  monitor: false,
  monitorDevice: '',
  monitorVolume: 50,
  startWithApp: false,
  callEqOn: true,
  callEqPreset: 'flat',
  callEq: [0, 0, 0, 0, 0, 0],
};

const AUDIO = {
  enabled: true,
  view: 'mixer',
  pcVolume: 100,
  pcMuted: false,
  speakers: channel('spk-1'),
  devices: [],
  cableMode: false,
  restoreDevice: '',
  clipVoice: {
    enabled: true,
    phrases: ['clip that'],
    replies: ['Got it'],
    random: true,
    voice: 'sounds',
    who: 'me',
    sensitivity: 'balanced',
    sounds: [],
    revision: 2,
  },
  migrated: true,
};

const ENGINE_DEVICES = {
  outputs: [
    { id: 'spk-1', name: 'Speakers (Realtek Audio)', isDefault: true },
    { id: 'hp-1', name: 'Headphones (Arctis Nova 7)', isDefault: false },
    { id: 'tv-1', name: 'LG TV (NVIDIA High Definition Audio)', isDefault: false },
    { id: 'usb-1', name: 'USB Speakers', isDefault: false },
    { id: 'cab-r', name: 'CABLE Input (VB-Audio Virtual Cable)', isDefault: false },
  ],
  inputs: [{ id: 'mic-usb', name: 'Microphone (USB Mic)', isDefault: true }],
  monitors: [],
};

const VOICE_DEVICES = {
  inputs: [
    { id: 'mic-usb', name: 'Microphone (USB Mic)', isDefault: true, isCable: false, isBridge: false, channels: 2, sampleRate: 48000 },
    { id: 'cab-c', name: 'CABLE Output (VB-Audio Virtual Cable)', isDefault: false, isCable: true, isBridge: false, channels: 2, sampleRate: 48000 },
  ],
  outputs: [
    { id: 'spk-1', name: 'Speakers (Realtek Audio)', isDefault: true, isCable: false, isBridge: false, channels: 2, sampleRate: 48000 },
    { id: 'cab-r', name: 'CABLE Input (VB-Audio Virtual Cable)', isDefault: false, isCable: true, isBridge: false, channels: 2, sampleRate: 48000 },
  ],
};

const MIXER = {
  state: 'on',
  message: '',
  cable: null,
  cableActive: false,
  defaultId: 'spk-1',
  windowsVolume: 60,
  windowsMuted: false,
  pcPeak: 0.5,
  mePeak: 0,
  outputs: [],
};
const CLIP_STATE = { state: 'listening', message: '', available: true, lastPhrase: 'clip that', lastAt: NOW - 59_000, lastClipped: true, rendering: 0 };

export function audioFixture(change = () => {}) {
  const data = fixture();
  const s = { ...settings, voice: structuredClone(VOICE), audio: structuredClone(AUDIO) };
  data.get_state.settings = s;
  data.get_state.devices = ENGINE_DEVICES;
  data.get_state.audio = { mixer: structuredClone(MIXER), clipVoice: structuredClone(CLIP_STATE) };
  data.refresh_devices = ENGINE_DEVICES;
  data.voice_probe = VOICE_DEVICES;
  data.reply_sounds = { folder: '/home/player/Documents/Quenda/Reply sounds', sounds: ['a.Ogg', 'b.wav', 'Intro.MP3'] };
  data.audio_state = structuredClone(data.get_state.audio);
  data.set_audio = structuredClone(data.get_state.audio);
  data.audio_levels = { pcPeak: 0.5, mePeak: 0, outputs: [] };
  data.voice_configure = structuredClone(VOICE);
  change(data);
  return data;
}

async function openAudio(change = () => {}, { clock = true } = {}) {
  const page = await browser.open('', audioFixture(change), { width: 1400, height: 900 }, async (p) => {
    if (clock) await p.clock.install({ time: START });
  });
  await page.getByRole('navigation', { name: 'Pages' }).waitFor();
  await page.waitForFunction(() => window.__fake.listened.has('library://changed'));
  if (clock) {
    await page.clock.pauseAt(NOW);
    const close = page.close.bind(page);
    page.close = async () => {
      await page.clock.resume();
      await close();
    };
  }
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: 'Audio' }).click();
  await page.getByRole('region', { name: 'Clip by voice' }).waitFor();
  return page;
}

const sent = (page, cmd) => page.evaluate((c) => window.__fake.calls(c).map((m) => m.args), cmd);
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
const screenshot = async (page, name) => {
  mkdirSync(`${uiRoot}test-results`, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: `${uiRoot}test-results/${name}.png`, fullPage: true });
};

describe('Audio page', () => {
  it('draws the console', async () => {
    const page = await openAudio();
    await screenshot(page, 'audio-mixer');
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
