// A state snapshot and replies as the app sends them, for the browser tests.
import {
  clipEntry,
  diskInfo,
  recState,
  replayState,
  settingsRecord,
  stateSnapshot,
  updateStatus,
} from '../backend-records.mjs';

const GIB = 1024 ** 3;
const disk = diskInfo({ free: 412 * GIB, total: 931 * GIB, drive: '/home' });

export const settings = settingsRecord();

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
    get_state: stateSnapshot({
      settings,
      replay: replayState({
        status,
        caps: { encoders: ['x264'] },
        source: 'game',
        game: 'VALORANT',
        recording: true,
        recordingSeconds: 125,
      }),
      disk,
    }),
    update_state: updateStatus({ state: 'available' }),
    rec_state: recState(),
    set_settings: { outcome: 'restarted' },
    list_clips: Array.from({ length: 12 }, (_, i) => clip(i + 1)),
    disk_info: disk,
  };
}
