// The Audio page's rules: scales, equaliser presets and curve, device filters, lanes, clip-by-voice
// lists and ages. Pure functions of the records; the page only wires them to controls.
import type { IconName } from './icons';
import type { Channel, ClipVoiceConfig, MixerConfig, MixerState, VoiceConfig } from './types';
import { WORDS } from './words';

// The six band gains of an equaliser, in dB.
export type Gains = Channel['eq'];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// Linear peak (0..1) to a meter percentage over a 54 dB range.
export function peakToMeter(peak: number | null | undefined): number {
  if (typeof peak !== 'number' || !Number.isFinite(peak) || peak <= 0.001) return 0;
  return clamp(((20 * Math.log10(peak) + 54) / 54) * 100, 0, 100);
}

// A Voice Studio level in dBFS to a meter percentage over the same range.
export function dbToMeter(db: number | null | undefined): number {
  if (typeof db !== 'number' || !Number.isFinite(db) || db < -100) return 0;
  return clamp(((db + 54) / 54) * 100, 0, 100);
}

export function dbToFader(db: number): number {
  return Math.round(Math.min(200, 10 ** (db / 20) * 100));
}

export function faderToDb(percent: number): number {
  if (!(percent > 0)) return -24;
  return Math.round(clamp(20 * Math.log10(percent / 100), -24, 6) * 10) / 10;
}

export const EQ_PRESETS: { key: string; label: string; gains: Gains }[] = [
  { key: 'flat', label: 'Flat', gains: [0, 0, 0, 0, 0, 0] },
  { key: 'bass', label: 'Bass boost', gains: [6, 4, 1, 0, 0, 0] },
  { key: 'voice', label: 'Clear voice', gains: [-3, -1, 0, 2, 4, 2] },
  { key: 'bright', label: 'Bright', gains: [0, 0, 0, 1, 3, 5] },
  { key: 'loudness', label: 'Loudness', gains: [5, 2, -1, 0, 2, 4] },
  { key: 'footsteps', label: 'Footsteps', gains: [-4, -2, 0, 3, 6, 4] },
  { key: 'night', label: 'Night', gains: [-4, -2, 0, 1, 0, -3] },
];
export const BANDS = ['60', '150', '400', '1k', '3k', '8k'];

export function eqPresetLabel(key: string): string {
  return EQ_PRESETS.find((p) => p.key === key)?.label ?? 'Custom';
}

export function bandValueText(gain: number): string {
  return gain > 0 ? `+${gain}` : `${gain}`;
}

const CURVE_W = 600;
const CURVE_H = 168;
const CURVE_PAD = 14;
const MID = CURVE_H / 2;
export const CURVE_GUIDES = [0, 1, 2, 3, 4].map((k) => CURVE_PAD + k * 35);

// The equaliser's response drawn through the six band gains (all 0 while the equaliser is off).
export function eqCurve(gains: number[], on = true): string {
  const ys = BANDS.map((_, i) => MID - ((on ? (gains[i] ?? 0) : 0) / 12) * (MID - CURVE_PAD));
  let path = `M0 ${ys[0]}`;
  let px = 0;
  let py = ys[0];
  ys.forEach((y, i) => {
    const x = ((i + 0.5) / BANDS.length) * CURVE_W;
    const mx = (px + x) / 2;
    path += ` C ${mx} ${py}, ${mx} ${y}, ${x} ${y}`;
    px = x;
    py = y;
  });
  return `${path} L ${CURVE_W} ${py}`;
}

export function eqArea(gains: number[], on = true): string {
  return `${eqCurve(gains, on)} L ${CURVE_W} ${CURVE_H} L 0 ${CURVE_H} Z`;
}

// "59 s ago", "1 min ago", "1 h ago".
export function ageText(now: number, lastAt: number): string {
  const s = Math.max(0, Math.round((now - lastAt) / 1000));
  if (s < 60) return `${s} s ago`;
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  return `${Math.round(s / 3600)} h ago`;
}

// Virtual cables and mixers are never offered as speakers or microphones.
export function isCableName(name: string): boolean {
  return /cable|vb-audio|voicemeeter/i.test(name);
}

export function shortName(name: string): string {
  const at = name.indexOf(' (');
  return at >= 0 ? name.slice(0, at) : name;
}

export function deviceIcon(name: string): IconName {
  return /head(phone|set)|buds|airpods|earbud|arctis|hyperx|nova/i.test(name) ? 'headphones' : 'speaker';
}

export interface DeviceChoice {
  id: string;
  name: string;
}

function deviceList(value: unknown): DeviceChoice[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d) => d && typeof d === 'object' && typeof d.id === 'string')
    .map((d) => ({ id: d.id as string, name: typeof d.name === 'string' ? d.name : '' }));
}

// The engine's playback devices, cables included (for display names).
export function engineOutputs(devices: unknown): DeviceChoice[] {
  return deviceList((devices as { outputs?: unknown } | null)?.outputs);
}

export function speakerChoices(devices: unknown): DeviceChoice[] {
  return engineOutputs(devices).filter((d) => !isCableName(d.name));
}

// The Voice Studio worker's inputs once probed, else the engine's.
export function microphoneChoices(voiceDevices: unknown, engineDevices: unknown): DeviceChoice[] {
  const probed = (voiceDevices as { inputs?: unknown } | null)?.inputs;
  const list = Array.isArray(probed)
    ? deviceList(probed)
    : deviceList((engineDevices as { inputs?: unknown } | null)?.inputs);
  return list.filter((d) => !isCableName(d.name));
}

export function displayName(outputs: DeviceChoice[], id: string): string {
  return outputs.find((d) => d.id === id)?.name ?? '';
}

export function outputWarning(enabled: boolean, mixer: MixerState, id: string): string {
  if (!enabled) return '';
  const state = mixer.outputs?.find((o) => o.id === id)?.state;
  return state === 'missing'
    ? 'Not connected'
    : state === 'error'
      ? WORDS.outputRefused
      : state === 'skipped'
        ? 'Already plays PC sound'
        : '';
}

export interface PickerOption {
  value: string;
  label: string;
  disabled?: boolean;
}

// Speaker choices a lane may take: its own, or one no other lane uses.
export function pickerOptions(choices: DeviceChoice[], own: string, config: MixerConfig): PickerOption[] {
  const used = new Set([config.speakers.id, ...config.devices.map((d) => d.id)].filter((id) => id && id !== own));
  const options: PickerOption[] = choices.filter((c) => !used.has(c.id)).map((c) => ({ value: c.id, label: c.name }));
  if (own && !options.some((o) => o.value === own)) options.unshift({ value: own, label: 'Disconnected device' });
  return options;
}

// The first speaker choice that may become an extra device, or none.
export function addableDevice(config: MixerConfig, choices: DeviceChoice[], defaultId: string): DeviceChoice | null {
  if (config.devices.length >= 3) return null;
  const taken = new Set([config.speakers.id, defaultId, ...config.devices.map((d) => d.id)]);
  return choices.find((c) => !taken.has(c.id)) ?? null;
}

export function newDevice(id: string): Channel {
  return { id, volume: 100, muted: false, pc: true, me: false, eqOn: true, eqPreset: 'flat', eq: [0, 0, 0, 0, 0, 0] };
}

export function throughCable(config: MixerConfig, mixer: MixerState): boolean {
  return config.enabled && config.cableMode && !!mixer.cable && mixer.cableActive;
}

export const NOISE_LABELS: Record<string, string> = {
  off: 'No cleanup',
  rnnoise: 'RNNoise',
  deepfilternet3: 'DeepFilter',
};
export const STYLE_LABELS: Record<string, string> = {
  natural: 'Natural',
  warm: 'Warm',
  broadcast: 'Broadcast',
  custom: 'Custom',
};

// The five values a voice style sets, and the stages it turns on.
export function stylePatch(preset: string): VoiceConfig {
  const values =
    preset === 'warm' ? [2, -1, 1, -20, 2.5] : preset === 'broadcast' ? [1, -2, 3, -22, 3] : [0, 0, 0, -18, 2];
  const [warmthDb, bodyDb, clarityDb, thresholdDb, ratio] = values;
  return {
    preset,
    warmthDb,
    bodyDb,
    clarityDb,
    thresholdDb,
    ratio,
    eq: true,
    highPass: true,
    compressor: true,
    expander: true,
    deEsser: true,
  };
}

export interface RouteSwitch {
  on: boolean;
  // Locked switches show a lock and cannot be flipped.
  locked: boolean;
  title?: string;
}

export interface EqBinding {
  on: boolean;
  preset: string;
  gains: Gains;
}

export interface Lane {
  key: string;
  kind: string;
  name: string;
  icon: IconName;
  picker: PickerOption[] | null;
  pickerValue: string;
  volume: number;
  max: number;
  muted: boolean;
  button: string;
  buttonDisabled: boolean;
  buttonTitle: string;
  meter: MeterSource;
  eq: EqBinding | null;
  warning: string;
  note: string;
  pc: RouteSwitch | null;
  me: RouteSwitch | null;
  // The extra device's position in the mixer settings, -1 for the other lanes.
  device: number;
}

// Where a lane's meter reads its level. Lanes name the source instead of holding the level, so a
// new level redraws only the meters and not the lanes.
export type MeterSource =
  { kind: 'pc' } | { kind: 'output'; id: string } | { kind: 'voice'; level: 'inputDb' | 'outputDb' } | { kind: 'none' };

// The last `audio_levels` reply: the PC sound peak and the peak of each output by id.
export interface Levels {
  pc: number;
  peaks: Record<string, number>;
}

export type VoiceMeters = { inputDb?: number | null; outputDb?: number | null } | null;

// The meter percentage of a source. The voice meters are asked for only by the voice lanes, so
// the other meters do not follow their events.
export function laneMeter(source: MeterSource, levels: Levels, voiceMeters: () => VoiceMeters): number {
  switch (source.kind) {
    case 'pc':
      return peakToMeter(levels.pc);
    case 'output':
      return peakToMeter(levels.peaks[source.id] ?? 0);
    case 'voice':
      return dbToMeter(voiceMeters()?.[source.level]);
    default:
      return 0;
  }
}

// Puts a reply into `levels` value by value, so a meter whose level did not change is not redrawn.
export function takeLevels(levels: Levels, reply: { pcPeak: number; outputs?: { id: string; peak: number }[] }) {
  levels.pc = reply.pcPeak;
  const outputs = reply.outputs ?? [];
  for (const { id, peak } of outputs) levels.peaks[id] = peak;
  for (const id of Object.keys(levels.peaks)) if (!outputs.some((o) => o.id === id)) delete levels.peaks[id];
}

const NO_METER: MeterSource = { kind: 'none' };
const PC_METER: MeterSource = { kind: 'pc' };

export interface LaneInputs {
  config: MixerConfig;
  mixer: MixerState;
  voice: VoiceConfig;
  voiceActive: boolean;
  speakers: DeviceChoice[];
  microphones: DeviceChoice[];
  outputs: DeviceChoice[];
}

const NEEDS_CABLE = 'Needs the PC sound cable';
const ALWAYS_ON = 'Always on';

function num(v: unknown, fallback: number): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function str(v: unknown, fallback = ''): string {
  return typeof v === 'string' ? v : fallback;
}

function gainsOf(v: unknown): Gains {
  return Array.isArray(v) ? (BANDS.map((_, i) => num(v[i], 0)) as Gains) : [0, 0, 0, 0, 0, 0];
}

function channelLane(key: string, name: string, channel: Channel, options: PickerOption[], inputs: LaneInputs): Lane {
  return {
    key,
    kind: 'Device',
    name,
    icon: deviceIcon(name),
    picker: options,
    pickerValue: channel.id,
    volume: channel.volume,
    max: 200,
    muted: channel.muted,
    button: 'EQ',
    buttonDisabled: false,
    buttonTitle: '',
    meter: { kind: 'output', id: channel.id },
    eq: { on: channel.eqOn, preset: channel.eqPreset, gains: gainsOf(channel.eq) },
    warning: outputWarning(inputs.config.enabled, inputs.mixer, channel.id),
    note: '',
    pc: { on: channel.pc, locked: false },
    me: { on: channel.me, locked: false },
    device: -1,
  };
}

export function buildLanes(inputs: LaneInputs): Lane[] {
  const { config, mixer, voice, voiceActive, outputs } = inputs;
  const voiceSetUp = str(voice.outputDevice) !== '';
  const voiceMuted = voice.muted === true;
  const micId = str(voice.inputDevice);
  const micOptions: PickerOption[] = inputs.microphones.map((m) => ({ value: m.id, label: m.name }));
  if (micId && !micOptions.some((o) => o.value === micId))
    micOptions.unshift({ value: micId, label: 'Disconnected device' });
  const preset = str(voice.preset, 'natural');
  const engine = str(voice.denoiser, 'rnnoise');

  const mic: Lane = {
    key: 'mic',
    kind: 'Source',
    name: 'My voice',
    icon: 'mic',
    picker: micOptions,
    pickerValue: micId,
    volume: dbToFader(num(voice.inputDb, 0)),
    max: 200,
    muted: voiceMuted,
    button: 'Effects',
    buttonDisabled: false,
    buttonTitle: '',
    meter: voiceActive ? { kind: 'voice', level: 'inputDb' } : NO_METER,
    eq: null,
    warning: '',
    note: voiceActive
      ? `${NOISE_LABELS[engine] ?? engine} · ${STYLE_LABELS[preset] ?? 'Custom'}`
      : 'Voice processing is off',
    pc: null,
    me: null,
    device: -1,
  };
  const pc: Lane = {
    key: 'pc',
    kind: 'Source',
    name: 'PC sound',
    icon: 'monitor',
    picker: null,
    pickerValue: '',
    volume: config.pcVolume,
    max: 200,
    muted: config.pcMuted,
    button: 'Info',
    buttonDisabled: false,
    buttonTitle: '',
    meter: PC_METER,
    eq: null,
    warning: '',
    note: '',
    pc: null,
    me: null,
    device: -1,
  };

  let spk: Lane;
  if (throughCable(config, mixer)) {
    const name = shortName(displayName(outputs, config.speakers.id)) || 'Speakers';
    const options = pickerOptions(inputs.speakers, config.speakers.id, config);
    const unchosen = !config.speakers.id;
    spk = {
      ...channelLane(
        'spk',
        name,
        config.speakers,
        unchosen ? [{ value: '', label: 'Choose where to play', disabled: true }, ...options] : options,
        inputs,
      ),
    };
    if (unchosen) spk.warning = 'Choose your speakers or headset';
  } else {
    const name = shortName(displayName(outputs, mixer.defaultId)) || 'Speakers';
    spk = {
      key: 'spk',
      kind: 'Device',
      name,
      icon: deviceIcon(name),
      picker: null,
      pickerValue: '',
      volume: mixer.windowsVolume,
      max: 100,
      muted: mixer.windowsMuted,
      button: 'EQ',
      buttonDisabled: true,
      buttonTitle: NEEDS_CABLE,
      meter: config.enabled ? PC_METER : NO_METER,
      eq: null,
      warning: '',
      note: '',
      pc: { on: true, locked: true, title: ALWAYS_ON },
      me: { on: false, locked: true, title: NEEDS_CABLE },
      device: -1,
    };
  }

  const devices: Lane[] = config.devices.map((channel, i) => ({
    ...channelLane(
      `dev${i}`,
      shortName(displayName(outputs, channel.id)) || 'Device',
      channel,
      pickerOptions(inputs.speakers, channel.id, config),
      inputs,
    ),
    device: i,
  }));

  const call: Lane = {
    key: 'call',
    kind: 'For apps',
    name: 'Call mic',
    icon: 'chat',
    picker: null,
    pickerValue: '',
    volume: dbToFader(num(voice.outputDb, 0)),
    max: 200,
    muted: voiceMuted,
    button: 'EQ',
    buttonDisabled: false,
    buttonTitle: '',
    meter: voiceActive ? { kind: 'voice', level: 'outputDb' } : NO_METER,
    eq: { on: voice.callEqOn !== false, preset: str(voice.callEqPreset, 'flat'), gains: gainsOf(voice.callEq) },
    warning: !voiceSetUp ? 'Set up in Effects' : !voiceActive ? 'Voice processing is off' : '',
    note: '',
    pc: null,
    me: { on: true, locked: true, title: ALWAYS_ON },
    device: -1,
  };
  return [mic, pc, spk, ...devices, call];
}

// The equaliser after a preset chip, a band move or the on/off switch.
export function eqWithPreset(key: string): EqBinding {
  const preset = EQ_PRESETS.find((p) => p.key === key);
  return { on: true, preset: key, gains: [...(preset?.gains ?? [0, 0, 0, 0, 0, 0])] };
}

export function eqWithBand(eq: EqBinding, band: number, gain: number): EqBinding {
  const gains: Gains = [...eq.gains];
  gains[band] = gain;
  return { on: eq.on, preset: 'custom', gains };
}

// The chosen reply sounds after ticking or unticking a file; null when nothing may change (the
// last chosen one stays). The empty list means every file.
export function toggledSounds(chosen: string[], files: string[], file: string): string[] | null {
  const start = chosen.length ? [...chosen] : [...files];
  const next = start.includes(file) ? start.filter((f) => f !== file) : [...start, file];
  if (!next.length) return null;
  return files.every((f) => next.includes(f)) ? [] : next;
}

export function soundChosen(config: ClipVoiceConfig, file: string): boolean {
  return !config.sounds.length || config.sounds.includes(file);
}

// A trimmed entry that may join the list, or null.
export function addableEntry(list: string[], input: string, limit: number): string | null {
  const text = input.trim();
  return text && list.length < limit ? text : null;
}

export const PHRASE_LIMIT = 8;
export const REPLY_LIMIT = 12;
export const PHRASE_LENGTH = 40;
export const REPLY_LENGTH = 60;

export function withoutExtension(file: string): string {
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

const PILL_TEXTS: Record<string, string> = {
  listening: 'Listening',
  starting: 'Starting…',
  paused: 'Paused · Replay is off',
  error: 'Problem',
  off: 'Off',
};

export function clipVoicePill(state: string, rendering: number | boolean): string {
  const base = PILL_TEXTS[state] ?? 'Off';
  const n = typeof rendering === 'number' ? rendering : rendering ? 1 : 0;
  if (n <= 0) return base;
  return `${base} · preparing ${n} ${n === 1 ? 'reply' : 'replies'}`;
}

export function mixerStatusText(config: MixerConfig, mixer: MixerState): string {
  if (config.enabled && mixer.state === 'recovering') return 'Reconnecting devices…';
  if (throughCable(config, mixer)) return 'Running · through PC sound cable';
  return config.enabled ? 'Running' : 'Mixer off';
}

export const LEVEL_POLL_MS = 100;
export const TICK_MS = 15_000;
export const CABLE_POLL_MS = 3_000;
export const HOLD_MS = 1_500;
export const SAVE_DELAY_MS = 120;
export const VOICE_FADER_DELAY_MS = 150;

function channelOf(value: unknown): Channel {
  const c = (value && typeof value === 'object' ? value : {}) as Partial<Channel>;
  return {
    id: str(c.id),
    volume: num(c.volume, 100),
    muted: c.muted === true,
    pc: c.pc !== false,
    me: c.me === true,
    eqOn: c.eqOn !== false,
    eqPreset: str(c.eqPreset, 'flat'),
    eq: gainsOf(c.eq),
  };
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((t): t is string => typeof t === 'string') : []);

// A whole mixer record from what the settings hold, missing keys at their defaults.
export function mixerConfigOf(value: unknown): MixerConfig {
  const m = (value && typeof value === 'object' ? value : {}) as Partial<MixerConfig>;
  const cv = (m.clipVoice && typeof m.clipVoice === 'object' ? m.clipVoice : {}) as Partial<ClipVoiceConfig>;
  return {
    enabled: m.enabled === true,
    view: str(m.view, 'mixer'),
    pcVolume: num(m.pcVolume, 100),
    pcMuted: m.pcMuted === true,
    speakers: channelOf(m.speakers),
    devices: Array.isArray(m.devices) ? m.devices.map(channelOf) : [],
    cableMode: m.cableMode === true,
    restoreDevice: str(m.restoreDevice),
    clipVoice: {
      enabled: cv.enabled === true,
      phrases: texts(cv.phrases),
      replies: texts(cv.replies),
      random: cv.random !== false,
      voice: str(cv.voice, 'chime'),
      who: str(cv.who, 'me'),
      sensitivity: str(cv.sensitivity, 'balanced'),
      sounds: texts(cv.sounds),
      revision: num(cv.revision, 0),
    },
    migrated: m.migrated === true,
  };
}
