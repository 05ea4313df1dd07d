import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { mixerChannel } from '../backend-records.mjs';
import { fixture, settings } from './fixture.mjs';
import { openMainWindow, startBrowser, uiRoot } from './support.mjs';

let browser;
before(async () => (browser = await startBrowser(`${uiRoot}dist`)));
after(() => browser?.close());

const START = new Date('2026-03-02T12:00:00Z').getTime();
// The page's time stands still here once it has loaded.
const NOW = START + 60_000;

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
  speakers: mixerChannel('spk-1'),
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
    {
      id: 'mic-usb',
      name: 'Microphone (USB Mic)',
      isDefault: true,
      isCable: false,
      isBridge: false,
      channels: 2,
      sampleRate: 48000,
    },
    {
      id: 'cab-c',
      name: 'CABLE Output (VB-Audio Virtual Cable)',
      isDefault: false,
      isCable: true,
      isBridge: false,
      channels: 2,
      sampleRate: 48000,
    },
  ],
  outputs: [
    {
      id: 'spk-1',
      name: 'Speakers (Realtek Audio)',
      isDefault: true,
      isCable: false,
      isBridge: false,
      channels: 2,
      sampleRate: 48000,
    },
    {
      id: 'cab-r',
      name: 'CABLE Input (VB-Audio Virtual Cable)',
      isDefault: false,
      isCable: true,
      isBridge: false,
      channels: 2,
      sampleRate: 48000,
    },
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
const CLIP_STATE = {
  state: 'listening',
  message: '',
  available: true,
  lastPhrase: 'clip that',
  lastAt: NOW - 59_000,
  lastClipped: true,
  rendering: 0,
};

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
  data.voice_configure = { $echo: 'next' };
  change(data);
  return data;
}

async function openAudio(change = () => {}, { clock = true } = {}) {
  const page = await openMainWindow(browser, audioFixture(change), {
    viewport: { width: 1400, height: 900 },
    clock: clock ? { start: START, now: NOW } : undefined,
  });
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

const lane = (page, name) => page.getByRole('region', { name: 'Mixer' }).getByRole('group', { name, exact: true });
const fader = (page, name) => page.getByRole('slider', { name: `${name} volume`, exact: true });
const withCable = (d) => {
  d.get_state.audio.mixer = {
    ...d.get_state.audio.mixer,
    cable: { renderId: 'cab-r', captureId: 'cab-c', name: 'CABLE Input' },
    cableActive: true,
  };
  d.audio_state = structuredClone(d.get_state.audio);
  d.set_audio = structuredClone(d.get_state.audio);
  d.get_state.settings.audio.cableMode = true;
};

describe('Audio page', () => {
  it('sends one set_audio 120 ms after the last fader move and keeps the fader through a late announcement', async () => {
    const page = await openAudio(withCable);
    await screenshot(page, 'audio-mixer');
    const pc = fader(page, 'PC sound');
    for (const value of ['110', '130', '150']) {
      await pc.fill(value);
      await page.clock.runFor(60);
    }
    assert.equal((await sent(page, 'set_audio')).length, 0);
    await page.clock.runFor(70);
    const saves = await sent(page, 'set_audio');
    assert.equal(saves.length, 1);
    assert.equal(saves[0].next.pcVolume, 150);
    await emit(page, 'app://settings', audioFixture(withCable).get_state.settings);
    assert.equal(await pc.inputValue(), '150');
    await page.clock.runFor(1500);
    await emit(page, 'app://settings', audioFixture(withCable).get_state.settings);
    assert.equal(await pc.inputValue(), '100');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('without the cable drives the Windows volume up to 100 at every move and locks the EQ and routing', async () => {
    const page = await openAudio();
    const speakers = fader(page, 'Speakers');
    assert.equal(await speakers.getAttribute('max'), '100');
    await speakers.fill('40');
    await speakers.fill('45');
    assert.deepEqual(await sent(page, 'set_windows_volume'), [
      { volume: 40, muted: false },
      { volume: 45, muted: false },
    ]);
    const eq = lane(page, 'Speakers').getByRole('button', { name: 'EQ' });
    assert.equal(await eq.isDisabled(), true);
    assert.equal(await eq.getAttribute('title'), 'Needs the PC sound cable');
    const switches = lane(page, 'Speakers').getByRole('switch');
    assert.deepEqual(await switches.evaluateAll((els) => els.map((e) => [e.getAttribute('aria-label'), e.disabled])), [
      ['PC sound', true],
      ['My voice', true],
    ]);
    await page.clock.runFor(200);
    assert.equal((await sent(page, 'set_audio')).length, 0);
    await lane(page, 'Speakers').getByRole('button', { name: 'Mute' }).click();
    await page.waitForFunction(() => window.__fake.calls('audio_state').length >= 2);
    assert.deepEqual((await sent(page, 'set_windows_volume')).at(-1), { volume: 45, muted: true });
    await page.close();
  });

  it('polls the levels one at a time onto the meters and drops a reply that comes after the mixer was turned off', async () => {
    const page = await openAudio();
    const pcMeter = () =>
      lane(page, 'PC sound')
        .locator('.meter span')
        .first()
        .evaluate((el) => el.style.height);
    const polls = async () => (await sent(page, 'audio_levels')).length;
    await page.clock.runFor(100);
    assert.equal(Number.parseFloat(await pcMeter()).toFixed(2), '88.85');
    await page.evaluate(() => window.__fake.hold('audio_levels'));
    const before = await polls();
    await page.clock.runFor(600);
    assert.equal(await polls(), before + 1);
    await page.evaluate(() => {
      window.__fake.setReply('audio_levels', { pcPeak: 1, mePeak: 0, outputs: [] });
      window.__fake.release('audio_levels');
    });
    assert.equal(await pcMeter(), '100%');
    await page.evaluate(() => {
      window.__fake.setReply('audio_levels', { pcPeak: 0.5, mePeak: 0, outputs: [] });
      window.__fake.hold('audio_levels');
    });
    await page.clock.runFor(100);
    const held = await polls();
    await page.getByRole('switch', { name: 'Audio mixer' }).click();
    await page.clock.runFor(10);
    assert.equal(await pcMeter(), '0%');
    await page.evaluate(() => window.__fake.release('audio_levels'));
    await page.clock.runFor(500);
    assert.equal(await pcMeter(), '0%');
    assert.equal(await polls(), held);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('adds devices up to three, removes the selected one back to the speakers, and draws an equaliser preset', async () => {
    const page = await openAudio(withCable);
    const add = page.getByRole('button', { name: /Add device/ });
    await add.click();
    await page.clock.runFor(10);
    assert.deepEqual(
      (await sent(page, 'set_audio')).at(-1).next.devices.map((d) => d.id),
      ['hp-1'],
    );
    await add.click();
    await add.click();
    await page.clock.runFor(10);
    assert.equal(await add.count(), 0);
    assert.deepEqual(
      (await sent(page, 'set_audio')).at(-1).next.devices.map((d) => d.id),
      ['hp-1', 'tv-1', 'usb-1'],
    );
    await lane(page, 'Headphones').getByRole('button', { name: 'EQ' }).click();
    await page.getByRole('region', { name: 'Lane details' }).getByRole('button', { name: 'Bass boost' }).click();
    await page.clock.runFor(130);
    const eqSave = (await sent(page, 'set_audio')).at(-1).next.devices[0];
    assert.deepEqual([eqSave.eqOn, eqSave.eqPreset, eqSave.eq], [true, 'bass', [6, 4, 1, 0, 0, 0]]);
    await page.getByRole('slider', { name: '8k Hz' }).fill('-3');
    assert.equal(await page.getByRole('button', { name: 'Custom' }).getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'audio-equalizer');
    await page.getByRole('button', { name: 'Remove Headphones' }).click();
    assert.match(await page.getByRole('region', { name: 'Lane details' }).textContent(), /Speakers · Equalizer/);
    assert.equal(await add.count(), 1);
    await page.close();
  });

  it('keeps the last phrase, refuses a ninth or a blank one, and keeps one reply sound chosen', async () => {
    const page = await openAudio();
    const section = page.getByRole('region', { name: 'Clip by voice' });
    await section.scrollIntoViewIfNeeded();
    await screenshot(page, 'audio-clip-by-voice');
    assert.equal(await section.getByRole('button', { name: 'Remove clip that' }).isDisabled(), true);
    const input = section.getByRole('textbox', { name: 'New phrase' });
    const add = section.getByRole('button', { name: 'Add', exact: true });
    await input.fill('   ');
    assert.equal(await add.isDisabled(), true);
    for (let i = 2; i <= 8; i++) {
      await input.fill(` phrase ${i} `);
      await add.click();
    }
    await page.clock.runFor(10);
    const phrases = (await sent(page, 'set_audio')).at(-1).next.clipVoice.phrases;
    assert.equal(phrases.length, 8);
    assert.equal(phrases[1], 'phrase 2');
    await input.fill('ninth');
    assert.equal(await add.isDisabled(), true);

    await section.getByRole('switch', { name: 'Use a.Ogg' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await sent(page, 'set_audio')).at(-1).next.clipVoice.sounds, ['b.wav', 'Intro.MP3']);
    await section.getByRole('switch', { name: 'Use b.wav' }).click();
    const before = (await sent(page, 'set_audio')).length;
    await section.getByRole('switch', { name: 'Use Intro.MP3' }).click();
    await page.clock.runFor(10);
    assert.equal((await sent(page, 'set_audio')).length, before + 1, 'the last chosen sound stays');
    assert.deepEqual((await sent(page, 'set_audio')).at(-1).next.clipVoice.sounds, ['Intro.MP3']);
    await section.getByRole('switch', { name: 'Use a.Ogg' }).click();
    await section.getByRole('switch', { name: 'Use b.wav' }).click();
    await page.clock.runFor(10);
    assert.deepEqual((await sent(page, 'set_audio')).at(-1).next.clipVoice.sounds, []);
    assert.equal(await section.getByText('Intro', { exact: true }).getAttribute('title'), 'Intro.MP3');
    await page.close();
  });

  it('adds reply sounds through the file picker and previews one by name', async () => {
    const page = await openAudio(
      (d) => (d.add_reply_sounds = { folder: '/x', sounds: ['a.Ogg', 'b.wav', 'Intro.MP3', 'new.wav'] }),
    );
    await page.evaluate(() => window.__fake.setWindowReply('pickFiles', ['/tmp/new.wav']));
    await page.getByRole('button', { name: 'Add sounds…' }).click();
    await page.getByRole('switch', { name: 'Use new.wav' }).waitFor();
    const picks = await page.evaluate(() => window.__fake.sent.filter((m) => m.op === 'pickFiles'));
    assert.equal(picks[0].title, 'Add reply sounds');
    assert.deepEqual(picks[0].filters, [
      { name: 'Sounds', extensions: ['mp3', 'wav', 'ogg', 'm4a', 'flac', 'opus', 'aac'] },
    ]);
    assert.deepEqual(await sent(page, 'add_reply_sounds'), [{ paths: ['/tmp/new.wav'] }]);
    await page.getByRole('button', { name: 'Preview b.wav' }).click();
    assert.deepEqual(await sent(page, 'preview_reply_sound'), [{ name: 'b.wav' }]);
    await page.close();
  });

  it('stores +6 dB for the mic fader at 200 with the style kept', async () => {
    const page = await openAudio();
    await fader(page, 'My voice').fill('200');
    await page.clock.runFor(140);
    assert.equal((await sent(page, 'voice_configure')).length, 0);
    await page.clock.runFor(20);
    const [call] = await sent(page, 'voice_configure');
    assert.equal(call.next.inputDb, 6);
    assert.equal(call.next.preset, 'warm');
    await fader(page, 'My voice').fill('0');
    await page.clock.runFor(160);
    assert.equal((await sent(page, 'voice_configure')).at(-1).next.inputDb, -24);
    await page.close();
  });

  it('redraws the last-heard age every 15 s', async () => {
    const page = await openAudio();
    const line = page.getByTestId('last-heard');
    assert.equal(await line.textContent(), 'Last heard: "clip that" · 59 s ago · clipped');
    await page.clock.runFor(15_000);
    assert.equal(await line.textContent(), 'Last heard: "clip that" · 1 min ago · clipped');
    await page.close();
  });

  it('shows device names and replies as text', async () => {
    const page = await openAudio((d) => {
      d.get_state.settings.audio.clipVoice.phrases = ['<b>bold</b>'];
      d.audio_state.mixer.message = '<img src=x onerror=alert(1)>';
    });
    await page.getByText('<b>bold</b>').waitFor();
    await page.getByRole('alert').getByText('<img src=x onerror=alert(1)>').waitFor();
    assert.equal(await page.locator('.audio img, .audio b').count(), 0);
    await page.close();
  });
});

async function openVoiceStudio(change = () => {}) {
  const page = await openAudio(change);
  await lane(page, 'My voice').getByRole('button', { name: 'Effects' }).click();
  await page.getByRole('button', { name: 'Fine-tune & setup…' }).click();
  const dialog = page.getByRole('dialog', { name: 'My voice settings' });
  await dialog.getByText('Your audio route').waitFor();
  await page.clock.runFor(10);
  return { page, dialog };
}

describe('Voice Studio view', () => {
  it('fills the empty devices from the first probe and turns the tone Custom on a fine-tune change', async () => {
    const { page, dialog } = await openVoiceStudio();
    await page.waitForFunction(() => window.__fake.calls('voice_configure').length === 1);
    const [fill] = await sent(page, 'voice_configure');
    assert.equal(fill.next.outputDevice, 'cab-r');
    assert.equal(fill.next.recordingDevice, 'cab-c');
    assert.equal(fill.next.inputDevice, 'mic-usb');
    await dialog.getByRole('heading', { name: 'Voice tone · Warm' }).waitFor();
    await dialog.getByRole('button', { name: 'Advanced' }).click();
    const warmth = dialog.getByRole('slider', { name: 'Warmth' });
    await warmth.fill('5');
    await dialog.getByRole('heading', { name: 'Voice tone · Custom' }).waitFor();
    const last = (await sent(page, 'voice_configure')).at(-1).next;
    assert.deepEqual([last.warmthDb, last.preset], [5, 'custom']);
    await screenshot(page, 'voice-studio');
    await dialog.getByRole('button', { name: 'Natural' }).click();
    await dialog.getByRole('heading', { name: 'Voice tone · Natural' }).waitFor();
    await dialog.getByRole('button', { name: 'Warm' }).click();
    await dialog.getByRole('heading', { name: 'Voice tone · Warm' }).waitFor();
    const warm = (await sent(page, 'voice_configure')).at(-1).next;
    assert.deepEqual(
      [
        'warmthDb',
        'bodyDb',
        'clarityDb',
        'thresholdDb',
        'ratio',
        'eq',
        'highPass',
        'compressor',
        'expander',
        'deEsser',
      ].map((k) => warm[k]),
      [2, -1, 1, -20, 2.5, true, true, true, true, true],
    );
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it('asks to connect a virtual microphone when no cable exists, and after the installer fills the devices once a cable appears', async () => {
    const noCable = { inputs: [VOICE_DEVICES.inputs[0]], outputs: [VOICE_DEVICES.outputs[0]] };
    const { page, dialog } = await openVoiceStudio((d) => {
      d.voice_probe = noCable;
      d.get_state.settings.voice.inputDevice = 'mic-usb';
    });
    await dialog.getByText('Connect your virtual microphone').waitFor();
    assert.equal(await dialog.getByRole('switch', { name: 'Enable Voice Studio' }).isDisabled(), true);
    await dialog.getByRole('button', { name: 'Set up', exact: true }).click();
    const setup = page.getByRole('dialog', { name: 'Connect your voice' });
    await setup.getByRole('button', { name: 'Install VB-CABLE' }).click();
    await setup.getByRole('button', { name: 'Adding…' }).waitFor();
    assert.equal((await sent(page, 'voice_install')).length, 1);
    const before = (await sent(page, 'voice_configure')).length;
    await page.evaluate((v) => window.__fake.setReply('voice_probe', v), VOICE_DEVICES);
    await page.clock.runFor(5_000);
    await setup.getByText('VB-CABLE is available in the sound server.').waitFor();
    const calls = (await sent(page, 'voice_configure')).slice(before);
    assert.equal(calls.length, 1);
    assert.deepEqual([calls[0].next.outputDevice, calls[0].next.recordingDevice], ['cab-r', 'cab-c']);
    await screenshot(page, 'voice-setup');
    await page.close();
  });

  it('shows a refused change and snaps the controls back', async () => {
    const { page, dialog } = await openVoiceStudio((d) => {
      d.get_state.settings.voice.outputDevice = 'cab-r';
      d.get_state.settings.voice.recordingDevice = 'cab-c';
    });
    await page.evaluate(() =>
      window.__fake.setReply('voice_configure', { $error: 'Voice worker error: the device is gone' }),
    );
    await dialog.getByRole('button', { name: 'Advanced' }).click();
    const ratio = dialog.getByRole('slider', { name: 'Ratio' });
    await ratio.fill('6');
    await dialog.getByRole('alert').getByText('Voice worker error: the device is gone').waitFor();
    assert.equal(await dialog.getByRole('slider', { name: 'Ratio' }).inputValue(), '2.5');
    await dialog.getByRole('heading', { name: 'Voice tone · Warm' }).waitFor();
    await page.close();
  });
});
