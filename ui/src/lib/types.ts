// JSON forms of the records the backend sends; the backend owns them, the UI only reads them.

export interface KeyRule {
  from: number;
  to: number;
  enabled: boolean;
}

export interface Channel {
  id: string;
  volume: number;
  muted: boolean;
  pc: boolean;
  me: boolean;
  eqOn: boolean;
  eqPreset: string;
  eq: number[];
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

export type VoiceConfig = { [key: string]: unknown };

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
  mirror: unknown;
  audio: MixerConfig;
}

// The engine's status object; the UI reads these keys and passes the rest through.
export interface EngineStatus {
  source?: string;
  game?: string;
  recordingSeconds?: number;
  bufferedSeconds?: number;
  replay?: boolean;
  codec?: string;
  width?: number;
  height?: number;
  bitrate?: number;
  audioFaults?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface ReplayState {
  state: 'disabled' | 'starting' | 'active' | 'recovering' | 'error';
  message: string;
  status: EngineStatus | null;
  caps: unknown;
  source: string;
  game: string;
  saving: boolean;
  lastClip: string | null;
  recording: boolean;
  recordingSeconds: number;
}

export interface DiskInfo {
  free: number;
  total: number;
  drive: string;
}

export interface VoiceState {
  state: string;
  message: string;
  enabled: boolean;
  devices: { inputs: unknown[]; outputs: unknown[] } | null;
  meters: Meters | null;
  activeConfig: VoiceConfig | null;
}

export interface Meters {
  inputDb: number | null;
  outputDb: number | null;
  inputClip: boolean;
  engine: string;
  [key: string]: unknown;
}

export interface MixerState {
  state: string;
  message: string;
  cable: { renderId: string; captureId: string; name: string } | null;
  cableActive: boolean;
  defaultId: string;
  windowsVolume: number;
  windowsMuted: boolean;
  pcPeak: number;
  mePeak: number;
  outputs: { id: string; state: string; peak: number }[];
}

export interface ClipVoiceState {
  state: string;
  message: string;
  available: boolean;
  lastPhrase: string;
  lastAt: number;
  lastClipped: boolean;
  rendering: number | boolean;
}

export interface AudioState {
  mixer: MixerState;
  clipVoice: ClipVoiceState;
}

export interface UpdateStatus {
  state: 'idle' | 'checking' | 'current' | 'available' | 'downloading' | 'ready' | 'installing' | 'error';
  current: string;
  latest: string;
  notes: string[];
  date: string;
  downloadBytes: number;
  doneBytes: number;
  message: string;
  canInstall: boolean;
}

export interface RecState {
  phase: string;
  startedAt: number;
  [key: string]: unknown;
}

export interface HighlightEvent {
  t: number;
  kind: string;
  label: string;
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
  probe: unknown;
  isCut: boolean;
  cutFrom: string;
  cuts: string[];
  cutRanges: [number, number][];
  trimmed: boolean;
  events: HighlightEvent[];
  scanned: boolean;
  stale: boolean;
  valorant: boolean;
}

export interface StateSnapshot {
  settings: Settings;
  replay: ReplayState;
  caps: unknown;
  devices: unknown;
  autostart: boolean;
  disk: DiskInfo;
  version: string;
  voice: VoiceState;
  audio: AudioState;
}

export interface TrackChoice {
  index: number;
  keep: boolean;
  gainDb: number;
  title: string;
}

export interface ExportRequest {
  input: string;
  start: number;
  end: number;
  precise: boolean;
  layout: 'both' | 'separate' | 'mix';
  tracks: TrackChoice[];
  overwrite: boolean;
  online?: string | null;
  name?: string | null;
}
