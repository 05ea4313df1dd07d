// Written by records-cli typescript from the C++ declarations; do not edit.
// The records the pages read and send, and the names of the events the backend sends.

export interface Event {
  t: number;
  kind: string;
  label: string;
}

export interface Settings {
  replayEnabled: boolean;
  mode: string;
  bufferSeconds: number;
  maxSizeMb: number;
  captureSource: string;
  monitorIndex: number;
  codec: string;
  bitrateMbps: number;
  fps: number;
  resolution: string;
  audioTracks: string;
  systemAudio: boolean;
  systemVolume: number;
  systemDevice: string;
  mic: boolean;
  micVolume: number;
  micBoostDb: number;
  micDevice: string;
  audioCodec: string;
  audioBitrate: number;
  outputDir: string;
  organizeByGame: boolean;
  warnGameReplayOff: boolean;
  showIndicator: boolean;
  showMicIndicator: boolean;
  indicatorCorner: string;
  showToasts: boolean;
  hotkeySave: string;
  hotkeyToggle: string;
  hotkeyLauncher: string;
  hotkeyEditLast: string;
  hotkeyRecord: string;
  reduceTransparency: boolean;
  reduceMotion: boolean;
  playerVolume: number;
  firstRunDone: boolean;
  checkUpdates: boolean;
  keyRemapEnabled: boolean;
  keyRemaps: KeyRule[];
  hotkeyShotFull: string;
  hotkeyShotArea: string;
  shotSave: boolean;
  shotDir: string;
  launcherStyle: string;
  hotkeyCapture: string;
  hotkeyRecScreen: string;
  captureMode: string;
  recFps: number;
  recFormat: string;
  recSystemAudio: boolean;
  recMic: boolean;
  recCursor: boolean;
  recCountdown: boolean;
  recOnline: string;
  hotkeyDisplaysOff: string;
  voice: VoiceConfig;
  mirror: LegacyMirror;
  audio: MixerConfig;
}

export interface MixerConfig {
  enabled: boolean;
  view: string;
  pcVolume: number;
  pcMuted: boolean;
  speakers: Channel;
  devices: Channel[];
  cableMode: boolean;
  restoreDevice: string;
  clipVoice: ClipVoiceConfig;
  migrated: boolean;
}

export interface Channel {
  id: string;
  volume: number;
  muted: boolean;
  pc: boolean;
  me: boolean;
  eqOn: boolean;
  eqPreset: string;
  eq: [number, number, number, number, number, number];
}

export interface LegacyMirror {
  enabled: boolean;
  targets: LegacyTarget[];
}

export interface LegacyTarget {
  id: string;
  volume: number;
  muted: boolean;
}

export interface ClipVoiceConfig {
  enabled: boolean;
  phrases: string[];
  replies: string[];
  random: boolean;
  voice: string;
  who: string;
  sensitivity: string;
  sounds: string[];
  revision: number;
}

export interface KeyRule {
  from: number;
  to: number;
  enabled: boolean;
}

export interface ClipEntry {
  path: string;
  name: string;
  collection: string;
  mode: string;
  size: number;
  modified: number;
  gameName: string;
  tracks: string[];
  probe?: unknown;
  isCut: boolean;
  cutFrom: string;
  cuts: string[];
  cutRanges: [number, number][];
  trimmed: boolean;
  events: Event[];
  scanned: boolean;
  stale: boolean;
  valorant: boolean;
}

export interface ExportRequest {
  input: string;
  start: number;
  end: number;
  precise: boolean;
  layout: string;
  tracks: TrackChoice[];
  overwrite: boolean;
  online?: string | null;
  name?: string | null;
}

export interface TrackChoice {
  index: number;
  keep: boolean;
  gainDb: number;
  title: string;
}

export interface VoiceConfig {
  version: number;
  inputDevice: string;
  outputDevice: string;
  recordingDevice: string;
  inputChannel: number;
  denoiser: string;
  preset: string;
  inputDb: number;
  outputDb: number;
  warmthDb: number;
  bodyDb: number;
  clarityDb: number;
  highPass: boolean;
  highPassHz: number;
  expander: boolean;
  gateDb: number;
  compressor: boolean;
  thresholdDb: number;
  ratio: number;
  deEsser: boolean;
  deEsserDb: number;
  eq: boolean;
  bypass: boolean;
  muted: boolean;
  monitor: boolean;
  monitorDevice: string;
  monitorVolume: number;
  startWithApp: boolean;
  callEqOn: boolean;
  callEqPreset: string;
  callEq: [number, number, number, number, number, number];
}

export interface UpdateStatus {
  state: string;
  current: string;
  latest: string;
  notes: string[];
  date: string;
  downloadBytes: number;
  doneBytes: number;
  message: string;
  canInstall: boolean;
}

export const EVENTS = [
  'app://settings',
  'app://caps',
  'replay://state',
  'replay://status',
  'rec://state',
  'rec://progress',
  'library://changed',
  'shots://changed',
  'export://progress',
  'highlights://progress',
  'editor://open',
  'voice://state',
  'voice://meters',
  'mixer://state',
  'voicecmd://state',
  'update://state',
  'recframe://area',
  'editor://close',
  'launcher://open',
  'launcher://release',
  'launcher://close',
  'hud://toast',
  'indicator://state',
  'indicator://saved',
  'shot://open',
  'shot://cancel',
  'main://navigate',
] as const;

export type EventName = (typeof EVENTS)[number];
