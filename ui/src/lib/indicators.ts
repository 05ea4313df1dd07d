// The replay bead's and the microphone light's rules.

export const SAVED_FLASH_MS = 1500;
export const MIC_FALLBACK_MS = 650;
export const MIC_REST_LEVEL = 0.28;
export const MIC_IDLE_OPACITY = 0.85;

export type ReplayShown = 'saved' | 'recovering' | 'error' | 'active';

export function replayShown(state: string, saving: boolean): ReplayShown {
  if (saving) return 'saved';
  if (state === 'recovering' || state === 'starting') return 'recovering';
  if (state === 'error') return 'error';
  return 'active';
}

export function replayLabel(shown: ReplayShown, recording: boolean): string {
  return `Replay ${shown}${recording ? ', recording' : ''}`;
}

// The light's opacity for a meter reading in dB: dim at -60 dB and below, full from -12 dB.
export function micLevel(db: unknown): number {
  if (typeof db !== 'number' || !Number.isFinite(db)) return MIC_REST_LEVEL;
  const share = Math.min(1, Math.max(0, (db + 60) / 48));
  return MIC_REST_LEVEL + (1 - MIC_REST_LEVEL) * share;
}

export function micLabel(state: string, muted: boolean): string {
  if (muted) return 'Microphone muted';
  if (state !== 'active') return 'Microphone reconnecting';
  return 'Microphone active';
}
