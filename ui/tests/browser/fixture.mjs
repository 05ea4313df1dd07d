// A state snapshot and replies as the app sends them, for the browser tests.
const GIB = 1024 ** 3;

export const settings = {
  replayEnabled: true,
  bufferSeconds: 90,
  codec: 'h264',
  fps: 60,
  resolution: 'source',
  bitrateMbps: 0,
  audioTracks: 'separate',
  systemAudio: true,
  mic: false,
  outputDir: '/home/player/Videos/Quenda',
  hotkeySave: 'Ctrl+Shift+F10',
  hotkeyToggle: 'Ctrl+Shift+F9',
  hotkeyLauncher: 'Alt+Q',
  hotkeyEditLast: 'Ctrl+Shift+E',
  hotkeyRecord: 'Ctrl+Shift+F11',
  reduceTransparency: false,
  reduceMotion: true,
  keyRemapEnabled: false,
  keyRemaps: [],
  audio: { enabled: true },
};

const status = { source: 'game', game: 'VALORANT', bufferedSeconds: 47, replay: true, width: 1920, height: 1080 };

export function clip(i) {
  return {
    path: `/home/player/Videos/Quenda/VALORANT/Replay ${i}.mp4`,
    name: `Replay ${i}.mp4`,
    collection: 'VALORANT',
    mode: 'replay',
    size: 48 * 1024 ** 2,
    modified: 1765800000 - i * 600,
    gameName: 'VALORANT',
    tracks: ['Mixed audio'],
    probe: null,
    isCut: false,
    cutFrom: '',
    cuts: [],
    cutRanges: [],
    trimmed: false,
    events: [],
    scanned: false,
    stale: false,
    valorant: true,
  };
}

export function fixture() {
  return {
    get_state: {
      settings,
      replay: {
        state: 'active',
        message: '',
        status,
        caps: { encoders: ['x264'] },
        source: 'game',
        game: 'VALORANT',
        saving: false,
        lastClip: null,
        recording: true,
        recordingSeconds: 125,
      },
      caps: null,
      devices: { outputs: [], inputs: [], monitors: [] },
      autostart: false,
      disk: { free: 412 * GIB, total: 931 * GIB, drive: '/home' },
      version: '1.2.1',
      voice: { state: 'disabled', message: '', enabled: false, devices: null, meters: null, activeConfig: null },
      audio: {
        mixer: { state: 'off', message: '', cable: null, cableActive: false, defaultId: '', windowsVolume: 100, windowsMuted: false, pcPeak: 0, mePeak: 0, outputs: [] },
        clipVoice: { state: 'off', message: '', available: false, lastPhrase: '', lastAt: 0, lastClipped: false, rendering: false },
      },
    },
    update_state: { state: 'available', current: '1.2.1', latest: '1.3.0', notes: '', date: '', downloadBytes: 0, doneBytes: 0, message: '', canInstall: true },
    rec_state: { phase: 'idle', startedAt: 0 },
    list_clips: Array.from({ length: 12 }, (_, i) => clip(i + 1)),
    disk_info: { free: 412 * GIB, total: 931 * GIB, drive: '/home' },
  };
}
