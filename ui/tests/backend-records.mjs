// Backend records with plain values, and outcomes checked both in the unit and the browser tests,
// shared by those tests and the benchmarks (plain JavaScript, so Node runs it as it is): a test
// names only the fields it is about.
/** @import { Channel, ClipEntry, ClipVoiceState, DiskInfo, MixerState, RecState, ReplayState, Settings, StateSnapshot, UpdateStatus, VoiceState } from '../src/lib/types' */

/**
 * @param {Partial<ReplayState>} [extra]
 * @returns {ReplayState}
 */
export function replayState(extra = {}) {
  return {
    state: 'active',
    message: '',
    status: null,
    caps: null,
    source: '',
    game: '',
    saving: false,
    lastClip: null,
    recording: false,
    recordingSeconds: 0,
    ...extra,
  };
}

/**
 * @param {string} name
 * @param {Partial<ClipEntry>} [extra]
 * @returns {ClipEntry}
 */
export function clipEntry(name, extra = {}) {
  return {
    path: `/v/${name}`,
    name,
    collection: '',
    mode: 'replay',
    size: 100,
    modified: 1765800000,
    gameName: 'VALORANT',
    tracks: [],
    probe: null,
    isCut: false,
    cutFrom: '',
    cuts: [],
    cutRanges: [],
    trimmed: false,
    events: [],
    scanned: false,
    stale: false,
    valorant: false,
    ...extra,
  };
}

/**
 * The mixer as it reports itself while off.
 * @param {Partial<MixerState>} [extra]
 * @returns {MixerState}
 */
export function mixerState(extra = {}) {
  return {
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
    ...extra,
  };
}

/**
 * Clip by voice as it reports itself while off.
 * @param {Partial<ClipVoiceState>} [extra]
 * @returns {ClipVoiceState}
 */
export function clipVoiceState(extra = {}) {
  return {
    state: 'off',
    message: '',
    available: false,
    lastPhrase: '',
    lastAt: 0,
    lastClipped: false,
    rendering: false,
    ...extra,
  };
}

/**
 * One output lane of the mixer's settings, at full volume, in PC sound, with a flat equaliser.
 * @param {string} id
 * @param {Partial<Channel>} [extra]
 * @returns {Channel}
 */
export function mixerChannel(id, extra = {}) {
  return {
    id,
    volume: 100,
    muted: false,
    pc: true,
    me: false,
    eqOn: true,
    eqPreset: 'flat',
    eq: [0, 0, 0, 0, 0, 0],
    ...extra,
  };
}

/**
 * @param {Partial<UpdateStatus>} [extra]
 * @returns {UpdateStatus}
 */
export function updateStatus(extra = {}) {
  return {
    state: 'idle',
    current: '1.2.1',
    latest: '1.3.0',
    notes: [],
    date: '',
    downloadBytes: 0,
    doneBytes: 0,
    message: '',
    canInstall: true,
    ...extra,
  };
}

/**
 * The settings of a player who set Quenda up: replays of 90 s, hotkeys of their own.
 * @param {Partial<Settings>} [extra]
 * @returns {Settings}
 */
export function settingsRecord(extra = {}) {
  return {
    replayEnabled: true,
    mode: 'replay',
    bufferSeconds: 90,
    maxSizeMb: 0,
    captureSource: 'desktop',
    monitorIndex: 0,
    codec: 'h264',
    bitrateMbps: 0,
    fps: 60,
    resolution: 'source',
    audioTracks: 'separate',
    systemAudio: true,
    systemVolume: 100,
    systemDevice: '',
    mic: false,
    micVolume: 100,
    micBoostDb: 0,
    micDevice: '',
    audioCodec: 'aac',
    audioBitrate: 192,
    outputDir: '/home/player/Videos/Quenda',
    organizeByGame: false,
    warnGameReplayOff: true,
    showIndicator: true,
    showMicIndicator: true,
    indicatorCorner: 'top-right',
    showToasts: true,
    hotkeySave: 'Ctrl+Shift+F10',
    hotkeyToggle: 'Ctrl+Shift+F9',
    hotkeyLauncher: 'Alt+Q',
    hotkeyEditLast: 'Ctrl+Shift+E',
    hotkeyRecord: 'Ctrl+Shift+F11',
    reduceTransparency: false,
    reduceMotion: true,
    playerVolume: 100,
    firstRunDone: true,
    checkUpdates: true,
    keyRemapEnabled: false,
    keyRemaps: [],
    hotkeyShotFull: 'Alt+Shift+3',
    hotkeyShotArea: 'Alt+Shift+4',
    shotSave: true,
    shotDir: '/home/player/Pictures/Quenda',
    launcherStyle: 'radial',
    hotkeyCapture: 'Alt+Shift+5',
    hotkeyRecScreen: 'Alt+Shift+6',
    captureMode: 'shot',
    recFps: 60,
    recFormat: 'mp4',
    recSystemAudio: true,
    recMic: false,
    recCursor: true,
    recCountdown: true,
    recOnline: '',
    hotkeyDisplaysOff: 'Alt+Shift+0',
    // The nested records only as far as the pages read them here.
    voice: /** @type {Settings['voice']} */ ({ version: 1, inputDevice: '' }),
    mirror: /** @type {Settings['mirror']} */ (/** @type {unknown} */ (null)),
    audio: /** @type {Settings['audio']} */ (/** @type {unknown} */ ({ enabled: true, devices: [] })),
    ...extra,
  };
}

/**
 * Voice Studio as it reports itself while off.
 * @param {Partial<VoiceState>} [extra]
 * @returns {VoiceState}
 */
export function voiceState(extra = {}) {
  return { state: 'disabled', message: '', enabled: false, devices: null, meters: null, activeConfig: null, ...extra };
}

/**
 * @param {Partial<DiskInfo>} [extra]
 * @returns {DiskInfo}
 */
export function diskInfo(extra = {}) {
  return { free: 0, total: 0, drive: '', ...extra };
}

/**
 * The screen recorder while it records nothing.
 * @param {Partial<RecState>} [extra]
 * @returns {RecState}
 */
export function recState(extra = {}) {
  return { phase: 'idle', startedAt: 0, ...extra };
}

/**
 * The "get_state" reply: the settings and the state of each part.
 * @param {Partial<StateSnapshot>} [extra]
 * @returns {StateSnapshot}
 */
export function stateSnapshot(extra = {}) {
  return {
    settings: settingsRecord(),
    replay: replayState(),
    caps: null,
    devices: { outputs: [], inputs: [], monitors: [] },
    autostart: false,
    disk: diskInfo(),
    version: '1.2.1',
    voice: voiceState(),
    audio: { mixer: mixerState(), clipVoice: clipVoiceState() },
    ...extra,
  };
}

/** A six-track clip once App 3 fell silent and App 1 was left out: [title, kept]. @type {[string, boolean][]} */
export const APP_1_LEFT_OUT = [
  ['Mixed audio', false],
  ['System', false],
  ['Microphone', true],
  ['App 1', false],
  ['App 2', true],
  ['App 3', false],
];
