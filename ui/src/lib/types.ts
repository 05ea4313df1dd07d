// JSON forms of what the backend sends; the backend owns them, the UI only reads them. Its records
// are written from their C++ declarations into records.ts; the other forms here are the backend's
// hand-built objects.
import type { Settings, VoiceConfig as VoiceRecord } from './records';

export type {
  Channel,
  ClipEntry,
  ClipVoiceConfig,
  Event as HighlightEvent,
  ExportRequest,
  KeyRule,
  MixerConfig,
  Settings,
  TrackChoice,
  UpdateStatus,
} from './records';

// The voice settings as the pages read and patch them: any part of the record, by key.
export type VoiceConfig = Partial<VoiceRecord> & { [key: string]: unknown };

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

export interface RecState {
  phase: string;
  startedAt: number;
  [key: string]: unknown;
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
