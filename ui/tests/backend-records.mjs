// Backend records with plain values, and outcomes checked both in the unit and the browser tests,
// shared by those tests and the benchmarks (plain JavaScript, so Node runs it as it is): a test
// names only the fields it is about.
/** @import { Channel, ClipEntry, ClipVoiceState, MixerState, ReplayState, UpdateStatus } from '../src/lib/types' */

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

/** A six-track clip once App 3 fell silent and App 1 was left out: [title, kept]. @type {[string, boolean][]} */
export const APP_1_LEFT_OUT = [
  ['Mixed audio', false],
  ['System', false],
  ['Microphone', true],
  ['App 1', false],
  ['App 2', true],
  ['App 3', false],
];
