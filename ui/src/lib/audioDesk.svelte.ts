// The Audio page's state and what its panels do to it: the mixer settings as the page edits them
// (saved a moment after the last change), the voice settings, the lane chosen for the detail
// panel, the levels, and clip by voice's phrases, replies and sounds.
import { untrack } from 'svelte';
import {
  addableDevice,
  addableEntry,
  ageText,
  buildLanes,
  CABLE_POLL_MS,
  engineOutputs,
  faderToDb,
  HOLD_MS,
  LEVEL_POLL_MS,
  microphoneChoices,
  mixerConfigOf,
  newDevice,
  PHRASE_LENGTH,
  PHRASE_LIMIT,
  REPLY_LENGTH,
  REPLY_LIMIT,
  SAVE_DELAY_MS,
  shortName,
  speakerChoices,
  takeLevels,
  throughCable as isThroughCable,
  TICK_MS,
  toggledSounds,
  VOICE_FADER_DELAY_MS,
  type EqBinding,
  type Lane,
  type Levels,
} from './audio';
import { backend, ownWindow } from './backend';
import { startPoll } from './poll';
import { store } from './store.svelte';
import type { Channel, ClipVoiceConfig, VoiceConfig } from './types';
import { WORDS } from './words';

const SOUND_EXTENSIONS = ['mp3', 'wav', 'ogg', 'm4a', 'flac', 'opus', 'aac'];

export type EntryKind = 'phrases' | 'replies';

export const ENTRY_FORMS: Record<EntryKind, { limit: number; length: number; placeholder: string; label: string }> = {
  phrases: { limit: PHRASE_LIMIT, length: PHRASE_LENGTH, placeholder: 'Add a phrase…', label: 'New phrase' },
  replies: { limit: REPLY_LIMIT, length: REPLY_LENGTH, placeholder: 'Add a reply…', label: 'New reply' },
};

export class AudioDesk {
  readonly s = store.state;
  mixerCopy = $state(mixerConfigOf($state.snapshot(store.state.settings?.audio)));
  error = $state('');
  refreshing = $state(false);
  voiceBusy = $state(false);
  installing = $state(false);
  installNote = $state('');
  // Read only by the meters, value by value, so a poll redraws just the meters that moved.
  readonly levels = $state<Levels>({ pc: 0, peaks: {} });
  selected = $state('spk');
  replySoundFiles = $state<string[]>([]);
  cableDialogOpen = $state(false);
  voiceDialogOpen = $state(false);
  newEntry = $state<Record<EntryKind, string>>({ phrases: '', replies: '' });
  private tick = $state(0);
  private holdUntil = 0;
  private voicePending: VoiceConfig | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | undefined;
  private voiceTimer: ReturnType<typeof setTimeout> | undefined;

  readonly mixer = $derived(this.s.audio.mixer);
  readonly clipState = $derived(this.s.audio.clipVoice);
  readonly voice = $derived((this.s.settings?.voice ?? {}) as VoiceConfig);
  readonly cable = $derived(this.mixer.cable);
  readonly throughCable = $derived(isThroughCable(this.mixerCopy, this.mixer));
  readonly voiceActive = $derived(this.s.voice.state === 'active');
  readonly voiceSetUp = $derived(typeof this.voice.outputDevice === 'string' && this.voice.outputDevice !== '');
  readonly outputs = $derived(engineOutputs(this.s.devices));
  readonly speakers = $derived(speakerChoices(this.s.devices));
  // The voice state is replaced at every meter event; its device lists are not.
  private readonly voiceDevices = $derived(this.s.voice.devices);
  readonly microphones = $derived(microphoneChoices(this.voiceDevices, this.s.devices));
  readonly lanes = $derived(
    buildLanes({
      config: this.mixerCopy,
      mixer: this.mixer,
      voice: this.voice,
      voiceActive: this.voiceActive,
      speakers: this.speakers,
      microphones: this.microphones,
      outputs: this.outputs,
    }),
  );
  readonly lane = $derived(this.lanes.find((l) => l.key === this.selected) ?? this.lanes.find((l) => l.key === 'spk')!);
  readonly addable = $derived(addableDevice(this.mixerCopy, this.speakers, this.mixer.defaultId));
  readonly cv = $derived(this.mixerCopy.clipVoice);
  readonly defaultShort = $derived(
    shortName(this.outputs.find((o) => o.id === this.mixer.defaultId)?.name ?? '') || 'Speakers',
  );
  // Read again at every tick, so the age moves on without other changes.
  readonly lastHeardAge = $derived(this.tick >= 0 ? ageText(Date.now(), this.clipState.lastAt) : '');
  private readonly mixerOn = $derived(this.mixerCopy.enabled);

  // Made while the page is set up: its effects live as long as the page.
  constructor() {
    // The stored mixer settings come back unless the user changed them in the last moments.
    $effect(() => {
      const audio = this.s.settings?.audio;
      untrack(() => {
        if (Date.now() >= this.holdUntil) this.mixerCopy = mixerConfigOf($state.snapshot(audio));
      });
    });
    // Levels only while the mixer runs; turning it off resets them, and a reply still on its way
    // then is dropped. Follows the switch alone, not every new copy of the settings.
    $effect(() => {
      if (!this.mixerOn) {
        untrack(() => takeLevels(this.levels, { pcPeak: 0 }));
        return;
      }
      return startPoll(backend.audioLevels, (reply) => takeLevels(this.levels, reply), LEVEL_POLL_MS);
    });
    // A newly installed cable shows up while its dialog is open.
    $effect(() => {
      if (!this.cableDialogOpen) return;
      return startPoll(backend.audioState, (a) => (this.s.audio = a), CABLE_POLL_MS);
    });
  }

  // Asks for the devices, the reply sounds and the audio state; the returned function stops the
  // page's timers.
  start(): () => void {
    const s = this.s;
    backend.refreshDevices().then(
      (d) => (s.devices = d),
      () => {},
    );
    backend.voiceProbe().then(
      (d) => (s.voice = { ...s.voice, devices: d as typeof s.voice.devices }),
      () => {},
    );
    backend.replySounds().then(
      (r) => (this.replySoundFiles = r.sounds),
      () => {},
    );
    backend.audioState().then(
      (a) => (s.audio = a),
      () => {},
    );
    const ticker = setInterval(() => (this.tick += 1), TICK_MS);
    return () => {
      clearInterval(ticker);
      clearTimeout(this.saveTimer);
      clearTimeout(this.voiceTimer);
    };
  }

  readonly failure = (e: unknown) => (this.error = String(e));

  save(delay = SAVE_DELAY_MS) {
    this.holdUntil = Date.now() + HOLD_MS;
    clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(async () => {
      try {
        this.s.audio = await backend.setAudio($state.snapshot(this.mixerCopy));
        this.error = '';
      } catch (e) {
        this.failure(e);
      }
    }, delay);
  }

  changeVoice(patch: VoiceConfig, delay = 0) {
    const s = this.s;
    this.voicePending = {
      ...(this.voicePending ?? ($state.snapshot(s.settings?.voice ?? {}) as VoiceConfig)),
      ...patch,
    };
    if (s.settings) s.settings.voice = { ...s.settings.voice, ...this.voicePending };
    clearTimeout(this.voiceTimer);
    this.voiceTimer = setTimeout(async () => {
      const next = this.voicePending!;
      this.voicePending = null;
      try {
        const reply = await backend.voiceConfigure(next);
        if (s.settings) s.settings.voice = reply;
      } catch (e) {
        this.failure(e);
      }
    }, delay);
  }

  private channelOf(l: Lane): Channel | null {
    if (l.device >= 0) return this.mixerCopy.devices[l.device] ?? null;
    return l.key === 'spk' && this.throughCable ? this.mixerCopy.speakers : null;
  }

  setVolume(l: Lane, value: number) {
    if (l.key === 'mic')
      this.changeVoice({ inputDb: faderToDb(value), preset: this.voice.preset }, VOICE_FADER_DELAY_MS);
    else if (l.key === 'call') this.changeVoice({ outputDb: faderToDb(value) }, VOICE_FADER_DELAY_MS);
    else if (l.key === 'pc') {
      this.mixerCopy.pcVolume = value;
      this.save();
    } else if (l.key === 'spk' && !this.throughCable) {
      this.s.audio.mixer.windowsVolume = value;
      backend.setWindowsVolume(value, this.mixer.windowsMuted).catch(this.failure);
    } else {
      const channel = this.channelOf(l);
      if (!channel) return;
      channel.volume = value;
      this.save();
    }
  }

  async toggleMute(l: Lane) {
    if (l.key === 'mic' || l.key === 'call') this.changeVoice({ muted: !l.muted });
    else if (l.key === 'pc') {
      this.mixerCopy.pcMuted = !this.mixerCopy.pcMuted;
      this.save(0);
    } else if (l.key === 'spk' && !this.throughCable) {
      try {
        await backend.setWindowsVolume(this.mixer.windowsVolume, !this.mixer.windowsMuted);
        this.s.audio = await backend.audioState();
      } catch (e) {
        this.failure(e);
      }
    } else {
      const channel = this.channelOf(l);
      if (!channel) return;
      channel.muted = !channel.muted;
      this.save(0);
    }
  }

  pick(l: Lane, id: string) {
    if (l.key === 'mic') return this.changeVoice({ inputDevice: id, inputChannel: 0 });
    const channel = this.channelOf(l);
    if (!channel) return;
    channel.id = id;
    this.save(0);
  }

  route(l: Lane, which: 'pc' | 'me') {
    const channel = this.channelOf(l);
    if (!channel) return;
    channel[which] = !channel[which];
    this.save(0);
  }

  removeDevice(l: Lane) {
    this.mixerCopy.devices.splice(l.device, 1);
    const selected = this.selected;
    if (selected === l.key || selected.startsWith('dev')) {
      const index = Number(selected.slice(3));
      if (selected === l.key) this.selected = 'spk';
      else if (index > l.device) this.selected = `dev${index - 1}`;
    }
    this.save(0);
  }

  addDevice() {
    if (!this.addable) return;
    this.mixerCopy.devices.push(newDevice(this.addable.id));
    this.mixerCopy.enabled = true;
    this.selected = `dev${this.mixerCopy.devices.length - 1}`;
    this.save(0);
  }

  setEq(l: Lane, eq: EqBinding) {
    if (l.key === 'call') return this.changeVoice({ callEqOn: eq.on, callEqPreset: eq.preset, callEq: eq.gains });
    const channel = this.channelOf(l);
    if (!channel) return;
    channel.eqOn = eq.on;
    channel.eqPreset = eq.preset;
    channel.eq = eq.gains;
    this.save();
  }

  setEnabled(on: boolean) {
    this.mixerCopy.enabled = on;
    this.save(0);
  }

  setView(view: string) {
    this.mixerCopy.view = view;
    this.save(0);
  }

  setCableMode(on: boolean) {
    this.mixerCopy.cableMode = on;
    if (on) this.mixerCopy.enabled = true;
    this.cableDialogOpen = false;
    this.save(0);
  }

  async refresh() {
    if (this.refreshing) return;
    const s = this.s;
    this.refreshing = true;
    this.error = '';
    this.holdUntil = Date.now() + HOLD_MS;
    clearTimeout(this.saveTimer);
    const results = await Promise.allSettled([
      backend.refreshDevices().then((d) => (s.devices = d)),
      backend.voiceProbe().then((d) => (s.voice = { ...s.voice, devices: d as typeof s.voice.devices })),
      backend.setAudio($state.snapshot(this.mixerCopy)).then((a) => (s.audio = a)),
    ]);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) this.failure((failed as PromiseRejectedResult).reason);
    this.refreshing = false;
  }

  async setVoiceProcessing(on: boolean) {
    this.changeVoice({ startWithApp: on });
    this.voiceBusy = true;
    try {
      this.s.voice = await backend.voiceEnable(on);
    } catch (e) {
      this.failure(e);
    }
    this.voiceBusy = false;
  }

  setClipVoice(patch: Partial<ClipVoiceConfig>) {
    this.mixerCopy.clipVoice = { ...this.mixerCopy.clipVoice, ...patch };
    this.save(0);
  }

  toggleSound(file: string) {
    const next = toggledSounds(this.cv.sounds, this.replySoundFiles, file);
    if (!next) return;
    this.setClipVoice({ sounds: next });
  }

  async addSounds() {
    try {
      const paths = await ownWindow.pickFiles('Add reply sounds', [{ name: 'Sounds', extensions: SOUND_EXTENSIONS }]);
      if (!paths.length) return;
      this.replySoundFiles = (await backend.addReplySounds(paths)).sounds;
    } catch (e) {
      this.failure(e);
    }
  }

  async openSoundsFolder() {
    try {
      await backend.openReplySounds();
    } catch (e) {
      this.failure(e);
    }
    backend.replySounds().then(
      (r) => (this.replySoundFiles = r.sounds),
      () => {},
    );
  }

  async install() {
    this.installing = true;
    this.error = '';
    this.installNote = WORDS.cableMaking;
    try {
      await backend.installPcCable();
      this.installNote = WORDS.cableMade;
    } catch (e) {
      this.installNote = '';
      this.failure(e);
    }
    this.installing = false;
  }

  addEntry(kind: EntryKind) {
    const list = this.cv[kind];
    const text = addableEntry(list, this.newEntry[kind], ENTRY_FORMS[kind].limit);
    if (!text) return;
    this.setClipVoice({ [kind]: [...list, text] });
    this.newEntry[kind] = '';
  }

  removeEntry(kind: EntryKind, index: number) {
    const list = this.cv[kind];
    if (list.length <= 1) return;
    this.setClipVoice({ [kind]: list.filter((_, i) => i !== index) });
  }
}
