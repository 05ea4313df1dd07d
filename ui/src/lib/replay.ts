// What the main frame and the Instant Replay page show of the replay state, as pure rules.
import { clock, codecLabel, resolutionLabel } from './format';
import type { DiskInfo, ReplayState, Settings } from './types';

export const METER_CELLS = 60;

type ReplaySettings = Pick<Settings, 'replayEnabled' | 'bufferSeconds'>;

// Replay is on in the side bar and the badge: enabled and the engine active.
export function replayOn(settings: Pick<Settings, 'replayEnabled'> | null, replay: ReplayState): boolean {
  return !!settings?.replayEnabled && replay.state === 'active';
}

// Live on the page also needs the buffer running (it pauses while a game recording runs).
export function replayLive(settings: Pick<Settings, 'replayEnabled'> | null, replay: ReplayState): boolean {
  return replayOn(settings, replay) && (replay.status ? replay.status.replay !== false : true);
}

export function bufferedSeconds(replay: ReplayState): number {
  return Number(replay.status?.bufferedSeconds ?? 0) || 0;
}

export function bufferFill(replay: ReplayState, settings: Pick<Settings, 'bufferSeconds'>): number {
  return Math.min(100, (bufferedSeconds(replay) / Math.max(1, settings.bufferSeconds)) * 100);
}

export function bufferCells(live: boolean, fill: number): number {
  return live ? Math.round((fill / 100) * METER_CELLS) : 0;
}

export function recordingCells(replay: ReplayState): number {
  return replay.recording ? (Math.floor(replay.recordingSeconds) % 60) + 1 : 0;
}

export function replayStateLabel(settings: ReplaySettings, replay: ReplayState): string {
  if (replay.state === 'recovering') return 'Recovering…';
  if (replay.state === 'starting' && settings.replayEnabled) return 'Starting…';
  if (replay.state === 'error' && settings.replayEnabled) return 'Stopped';
  return replayLive(settings, replay) ? 'On' : 'Off';
}

export function sourceLabel(replay: Pick<ReplayState, 'source' | 'game'>): string {
  switch (replay.source) {
    case 'game':
      return `Game · ${replay.game}`;
    case 'fallback':
      return `Game · ${replay.game} (desktop fallback)`;
    case 'waiting':
      return 'Waiting for a game';
    default:
      return 'Desktop';
  }
}

export type AudioInput = 'system' | 'mic';

// The engine's sentence for each audio input it hears nothing from: its clips are silent there.
export function audioFaults(replay: ReplayState): Partial<Record<AudioInput, string>> {
  const faults = replay.status?.audioFaults;
  const found: Partial<Record<AudioInput, string>> = {};
  if (!faults || typeof faults !== 'object') return found;
  for (const input of ['system', 'mic'] as const) {
    const text = faults[input];
    if (typeof text === 'string' && text) found[input] = text;
  }
  return found;
}

export function replayCodecLabel(replay: ReplayState, settings: Pick<Settings, 'codec'>): string {
  const codec = replay.status?.codec;
  return codecLabel(typeof codec === 'string' && codec ? codec : settings.codec);
}

export function videoLabel(replay: ReplayState, settings: Pick<Settings, 'resolution'>): string {
  const status = replay.status;
  if (status) return resolutionLabel(Number(status.width ?? 0), Number(status.height ?? 0));
  return settings.resolution === 'source' ? 'Native' : settings.resolution;
}

export function bitrateLabel(replay: ReplayState, settings: Pick<Settings, 'bitrateMbps'>): string {
  const live = Number(replay.status?.bitrate ?? 0);
  if (live) return `${live} Mbps`;
  if (settings.bitrateMbps) return `${settings.bitrateMbps} Mbps`;
  return 'Auto';
}

export function diskUse(disk: DiskInfo): number {
  return disk.total ? (1 - disk.free / disk.total) * 100 : 0;
}

export function gibibytes(bytes: number): number {
  return Math.round(bytes / 1024 ** 3);
}

export const RECENT_CLIPS = 8;
// The save button shows "Saved" this long; an audio-source note stays this long.
export const SAVED_FACE_MS = 1600;
export const NOTE_MS = 2600;

// The side bar's "Screen" row while the screen recorder is not idle.
export function screenRecordingValue(phase: string, startedAt: number, now: number): string {
  if (phase === 'recording') return clock(elapsedSeconds(startedAt, now));
  if (phase === 'finishing') return 'SAVING';
  return 'START';
}

// Whole seconds since the recorder's start, 0 without a start time.
export function elapsedSeconds(startedAt: number, now: number): number {
  return startedAt ? Math.max(0, Math.floor((now - startedAt) / 1000)) : 0;
}
