// The main window's store: replaced from the snapshot and the events, merged only where noted.
import { backend, listen, type Backend } from './backend';
import { applyLook } from './look';
import type {
  AudioState,
  ClipEntry,
  DiskInfo,
  EngineStatus,
  RecState,
  ReplayState,
  Settings,
  UpdateStatus,
  VoiceState,
} from './types';

export const CLIP_LIST_LIMIT = 300;

export interface StoreState {
  ready: boolean;
  settings: Settings | null;
  replay: ReplayState;
  caps: unknown;
  devices: unknown;
  autostart: boolean;
  disk: DiskInfo;
  version: string;
  voice: VoiceState;
  audio: AudioState;
  update: UpdateStatus;
  clips: ClipEntry[];
  rec: RecState;
  clipsLoading: boolean;
  freshPath: string;
  settingsDirty: boolean;
  settingsNudge: number;
}

export function initialState(): StoreState {
  return {
    ready: false,
    settings: null,
    replay: {
      state: 'disabled',
      message: '',
      status: null,
      caps: null,
      source: '',
      game: '',
      saving: false,
      lastClip: '',
      recording: false,
      recordingSeconds: 0,
    },
    caps: null,
    devices: null,
    autostart: false,
    disk: { free: 0, total: 0, drive: '' },
    version: '',
    voice: { state: 'disabled', message: '', enabled: false, devices: null, meters: null, activeConfig: null },
    audio: {
      mixer: {
        state: 'off',
        message: '',
        cable: null,
        cableActive: false,
        defaultId: '',
        windowsVolume: 100,
        windowsMuted: false,
        pcPeak: 0,
        mePeak: 0,
        outputs: [],
      },
      clipVoice: {
        state: 'off',
        message: '',
        available: false,
        lastPhrase: '',
        lastAt: 0,
        lastClipped: false,
        rendering: 0,
      },
    },
    update: {
      state: 'idle',
      current: '',
      latest: '',
      notes: [],
      date: '',
      downloadBytes: 0,
      doneBytes: 0,
      message: '',
      canInstall: false,
    },
    clips: [],
    rec: { phase: 'idle', startedAt: 0 },
    clipsLoading: false,
    freshPath: '',
    settingsDirty: false,
    settingsNudge: 0,
  };
}

type Listen = typeof listen;

export interface Store {
  state: StoreState;
  init(): Promise<void>;
  loadClips(): Promise<void>;
}

// Calls that refresh secondary state keep the previous value when they fail.
async function refresh<T>(request: Promise<T | null>, take: (value: T) => void): Promise<void> {
  try {
    const value = await request;
    if (value !== null && value !== undefined) take(value);
  } catch {
    // The previous value stays.
  }
}

function withStatus(replay: ReplayState, status: EngineStatus): ReplayState {
  const next = { ...replay, status };
  if (status && typeof status === 'object') {
    if (status.source !== undefined) next.source = status.source;
    if (status.game !== undefined) next.game = status.game;
    if (status.recordingSeconds !== undefined) next.recordingSeconds = status.recordingSeconds;
  }
  return next;
}

export function createStore(api: Backend = backend, on: Listen = listen, root?: Element): Store {
  const state = $state(initialState());
  const look = () => applyLook(state.settings, root ?? document.documentElement);
  let clipRequest = 0;

  async function loadClips(): Promise<void> {
    // Only the newest request may replace the list, however the replies are ordered.
    const request = ++clipRequest;
    state.clipsLoading = true;
    let clips: ClipEntry[];
    try {
      clips = await api.clips(CLIP_LIST_LIMIT);
    } catch {
      clips = [];
    }
    if (request !== clipRequest) return;
    state.clips = Array.isArray(clips) ? clips : [];
    state.clipsLoading = false;
  }

  async function init(): Promise<void> {
    const snapshot = await api.state();
    // A part the backend does not send (yet) keeps its initial value instead of breaking the views.
    state.settings = snapshot.settings;
    state.replay = snapshot.replay ?? state.replay;
    state.caps = snapshot.caps ?? snapshot.replay?.caps ?? null;
    state.devices = snapshot.devices ?? null;
    state.autostart = snapshot.autostart ?? false;
    state.disk = snapshot.disk ?? state.disk;
    state.version = snapshot.version ?? '';
    state.voice = snapshot.voice ?? state.voice;
    state.audio = snapshot.audio ?? state.audio;
    look();
    state.ready = true;

    await on<ReplayState>('replay://state', (p) => (state.replay = p));
    await on<EngineStatus>('replay://status', (p) => (state.replay = withStatus(state.replay, p)));
    await on<Settings>('app://settings', (p) => {
      state.settings = p;
      look();
    });
    await on<VoiceState>('voice://state', (p) => (state.voice = p));
    await on<VoiceState['meters']>('voice://meters', (p) => (state.voice = { ...state.voice, meters: p }));
    await on<AudioState['mixer']>('mixer://state', (p) => (state.audio = { ...state.audio, mixer: p }));
    await on<AudioState['clipVoice']>('voicecmd://state', (p) => (state.audio = { ...state.audio, clipVoice: p }));
    await on<UpdateStatus>('update://state', (p) => (state.update = p));
    const updates = refresh(api.updateState(), (u) => (state.update = u));

    await on('app://caps', (p) => (state.caps = p));
    await on<RecState>('rec://state', (p) => (state.rec = p));
    const rec = refresh(api.recState(), (r) => (state.rec = r));

    await on<{ path?: unknown } | null>('library://changed', (p) => {
      if (p && typeof p.path === 'string') state.freshPath = p.path;
      void loadClips();
      void refresh(api.disk(), (d) => (state.disk = d));
    });

    const devices = state.devices ? Promise.resolve() : refresh(api.refreshDevices(), (d) => (state.devices = d));
    await Promise.all([updates, rec, devices, loadClips()]);
  }

  return { state, init, loadClips };
}

export const store = createStore();
