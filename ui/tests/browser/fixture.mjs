// A state snapshot and replies as the app sends them, for the browser tests.
import { clipEntry, clipVoiceState, mixerState, replayState, updateStatus } from '../backend-records.mjs';

const GIB = 1024 ** 3;
const disk = { free: 412 * GIB, total: 931 * GIB, drive: '/home' };

export const settings = {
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
  voice: { version: 1, inputDevice: '' },
  mirror: null,
  audio: { enabled: true, devices: [] },
};

const status = { source: 'game', game: 'VALORANT', bufferedSeconds: 47, replay: true, width: 1920, height: 1080 };

export function clip(i) {
  return clipEntry(`Replay ${i}.mp4`, {
    path: `/home/player/Videos/Quenda/VALORANT/Replay ${i}.mp4`,
    collection: 'VALORANT',
    size: 48 * 1024 ** 2,
    modified: 1765800000 - i * 600,
    tracks: ['Mixed audio'],
    valorant: true,
  });
}

export function fixture() {
  return {
    get_state: {
      settings,
      replay: replayState({
        status,
        caps: { encoders: ['x264'] },
        source: 'game',
        game: 'VALORANT',
        recording: true,
        recordingSeconds: 125,
      }),
      caps: null,
      devices: { outputs: [], inputs: [], monitors: [] },
      autostart: false,
      disk,
      version: '1.2.1',
      voice: { state: 'disabled', message: '', enabled: false, devices: null, meters: null, activeConfig: null },
      audio: { mixer: mixerState(), clipVoice: clipVoiceState() },
    },
    update_state: updateStatus({ state: 'available' }),
    rec_state: { phase: 'idle', startedAt: 0 },
    set_settings: { outcome: 'restarted' },
    list_clips: Array.from({ length: 12 }, (_, i) => clip(i + 1)),
    disk_info: disk,
  };
}
