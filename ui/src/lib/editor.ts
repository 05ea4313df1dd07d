// The clip editor's rules: track titles and classes, lanes, estimates, selections and the clip
// list, as pure functions of the view's state.
import { clock } from './format';
import type { Round } from './highlights';
import { killBadge } from './tile';
import type { ClipEntry, ExportRequest, HighlightEvent } from './types';

export const MIN_SELECTION = 0.25;
export const SILENT_PEAK = 0.015;
const MIX_NAMES = ['Mixed audio', 'System', 'Microphone'];

export interface ProbeAudio {
  index: number;
  codec?: string | null;
  title?: string | null;
}

export interface ProbeVideo {
  width?: number | null;
  height?: number | null;
  fps?: number | null;
  codec?: string | null;
}

export interface ClipProbe {
  duration?: number | null;
  video?: ProbeVideo | null;
  audio?: ProbeAudio[];
}

export interface Track {
  index: number;
  title: string;
  codec: string;
  keep: boolean;
  gainDb: number;
  peaks: number[];
  silent: boolean;
}

// Same file on this platform: paths are compared as they are written.
export const sameClip = (a: string, b: string) => a === b;

export function trackTitles(probeAudio: ProbeAudio[], metaTracks: string[] | null | undefined): string[] {
  const n = probeAudio.length;
  if (metaTracks && metaTracks.length === n) return [...metaTracks];
  const probed = probeAudio.map((a) => (a.title ?? '').replace(/^Track \d+ - /, ''));
  if (probed.every((t) => t !== '')) return probed;
  if (n === 6) return ['Mixed audio', 'System', 'Microphone', 'App 1', 'App 2', 'App 3'];
  if (n === 3) return ['Mixed audio', 'System', 'Microphone'];
  if (n === 1) return ['Mixed audio'];
  return probed.map((t, i) => t || `Audio ${i + 1}`);
}

export function tracksOf(probe: ClipProbe | null, metaTracks?: string[] | null): Track[] {
  const audio = probe?.audio ?? [];
  const titles = trackTitles(audio, metaTracks);
  const tracks = audio.map((a, i) => ({
    index: a.index,
    title: titles[i],
    codec: (a.codec ?? '').toUpperCase(),
    keep: true,
    gainDb: 0,
    peaks: [] as number[],
    silent: false,
  }));
  if (tracks.length > 1 && tracks[0].title === 'Mixed audio') tracks[0].keep = false;
  return tracks;
}

export const isApp = (t: Pick<Track, 'title'>) => !MIX_NAMES.includes(t.title);
export const systemKept = (tracks: Track[]) => tracks.some((t) => t.keep && t.title === 'System');
export const isIncluded = (t: Track, tracks: Track[]) => isApp(t) && systemKept(tracks);
export const isAudible = (t: Track, tracks: Track[]) => t.keep && !isIncluded(t, tracks);
export const displayName = (t: Pick<Track, 'title'>) => (t.title === 'System' ? 'All PC sound' : t.title);

export function lanesOf(tracks: Track[]): Track[] {
  const hasSystem = tracks.some((t) => t.title === 'System');
  const rank = (t: Track) => (t.title === 'Microphone' ? 0 : t.title === 'System' ? 1 : 2);
  return tracks
    .filter((t) => !t.silent && !(hasSystem && t.title === 'Mixed audio'))
    .map((t, order) => ({ t, order }))
    .sort((a, b) => rank(a.t) - rank(b.t) || a.order - b.order)
    .map((x) => x.t);
}

export const appsPicked = (tracks: Track[]) =>
  !systemKept(tracks) && tracks.some((t) => isApp(t) && !t.silent && t.keep);

// Peaks arrived: an app track that never rises above the silence floor is dropped.
export function withPeaks(tracks: Track[], index: number, peaks: number[]): Track[] {
  return tracks.map((t) => {
    if (t.index !== index) return t;
    const silent = isApp(t) && !peaks.some((p) => p > SILENT_PEAK);
    return { ...t, peaks, silent, keep: silent ? false : t.keep };
  });
}

// A lane's toggle; an app heard through "All PC sound" swaps the system sound for the other apps.
export function toggleTrack(tracks: Track[], index: number): { tracks: Track[]; flash: string } {
  const target = tracks.find((t) => t.index === index);
  if (!target) return { tracks, flash: '' };
  if (isIncluded(target, tracks)) {
    const next = tracks.map((t) => {
      if (t.index === index || t.title === 'System') return { ...t, keep: false };
      if (isApp(t) && !t.silent) return { ...t, keep: true };
      return t;
    });
    return { tracks: next, flash: `${target.title} left out` };
  }
  return { tracks: tracks.map((t) => (t.index === index ? { ...t, keep: !t.keep } : t)), flash: '' };
}

export const clampGain = (value: number) => Math.min(12, Math.max(-24, Math.round(value * 2) / 2));

export function laneGains(tracks: Track[]): number[] {
  return tracks.map((t) => (isAudible(t, tracks) ? 10 ** (t.gainDb / 20) : 0));
}

export function fpsOf(probe: ClipProbe | null): number {
  const fps = probe?.video?.fps;
  return typeof fps === 'number' && fps !== 0 && Number.isFinite(fps) ? fps : 60;
}

export function keyframeStart(keyframes: number[], inPoint: number): number {
  let best = 0;
  for (const k of keyframes) if (k <= inPoint + 0.001 && k > best) best = k;
  return best;
}

export function estimateBytes(size: number, duration: number, start: number, out: number): number {
  if (!duration) return 0;
  return Math.max(1, Math.round((size * (out - start)) / duration));
}

// In and out of a key or a drag; the selection stays at least the minimum long and inside the clip.
export function setIn(t: number, out: number): number {
  return Math.max(0, Math.min(t, out - MIN_SELECTION));
}

export function setOut(t: number, inPoint: number, duration: number): number {
  return Math.min(duration, Math.max(t, inPoint + MIN_SELECTION));
}

export const clampTo = (t: number, lo: number, hi: number) => Math.min(Math.max(t, lo), Math.max(lo, hi));

export interface OnlineTarget {
  id: string;
  name: string;
  mb: number;
  note: string;
}

export const ONLINE_TARGETS: OnlineTarget[] = [
  { id: 'discord', name: 'Discord', mb: 10, note: 'Free accounts' },
  { id: 'messenger', name: 'Messenger', mb: 25, note: 'Facebook / Messenger' },
  { id: 'nitro', name: 'Nitro Basic', mb: 50, note: 'Discord Nitro Basic' },
];

const MIN_VIDEO_RATE = 150000;

export function onlineEstimate(
  mb: number,
  selection: number,
  keptCount: number,
  sourceHeight: number | null | undefined,
  fps: number,
): { possible: boolean; text: string } {
  const length = Math.max(0.25, selection);
  const audio = keptCount ? 96000 : 0;
  const budget = mb * 1_000_000 * 8 * 0.96;
  const rate = budget / length - audio;
  if (rate < MIN_VIDEO_RATE) {
    return {
      possible: false,
      text: `Too long · trim to under ${clock(Math.floor(budget / (MIN_VIDEO_RATE + audio)))}`,
    };
  }
  const ladder =
    rate >= 4_500_000 ? 1080 : rate >= 2_200_000 ? 720 : rate >= 1_000_000 ? 540 : rate >= 450_000 ? 480 : 360;
  const height = Math.min(sourceHeight || 1080, 1080, ladder);
  const frames = rate < 3_000_000 && fps > 31 ? 30 : Math.min(60, Math.round(fps));
  return { possible: true, text: `≈ ${height}p${frames}` };
}

// In and out around two moments of the clip, a few seconds before and after.
export function around(a: number, b: number, duration: number): { in: number; out: number } {
  return { in: Math.max(0, a - 3), out: Math.min(duration, b + 2) };
}

export const highlightEvents = (events: HighlightEvent[]) =>
  events.filter((e) => e.kind === 'kill' || e.kind === 'ace');

export function selectKills(events: HighlightEvent[], duration: number): { in: number; out: number } | null {
  const picked = highlightEvents(events);
  if (!picked.length) return null;
  return around(picked[0].t, picked[picked.length - 1].t, duration);
}

export function selectRound(round: Round, duration: number): { in: number; out: number } {
  const kills = round.events.filter((e) => e.kind === 'kill');
  if (!kills.length) return { in: round.start, out: Math.min(duration, round.end ?? duration) };
  const ace = round.events.some((e) => e.kind === 'ace');
  return around(kills[0].t, kills[kills.length - 1].t + (ace ? 1.5 : 0), duration);
}

export const SPEEDS = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2];

export function stepSpeed(speed: number, up: boolean): number {
  const i = SPEEDS.indexOf(speed);
  const at = i < 0 ? SPEEDS.indexOf(1) : i;
  return SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, at + (up ? 1 : -1)))];
}

export function buildExport(
  path: string,
  inPoint: number,
  out: number,
  precise: boolean,
  layout: ExportRequest['layout'],
  tracks: Track[],
  overwrite: boolean,
  online?: string,
): ExportRequest {
  const request: ExportRequest = {
    input: path,
    start: Math.max(0, inPoint),
    end: out,
    precise,
    layout,
    tracks: tracks.map((t) => ({ index: t.index, keep: t.keep && !t.silent, gainDb: t.gainDb, title: t.title })),
    overwrite,
  };
  if (online) request.online = online;
  return request;
}

// The side panel's filters.
export type CutFilter = 'all' | 'uncut' | 'cut';
export interface ListFilters {
  cut: CutFilter;
  game: string;
  mode: string;
}

export const listGame = (c: Pick<ClipEntry, 'gameName'>) => c.gameName || 'No game';

export function filteredClips(clips: ClipEntry[], f: ListFilters): ClipEntry[] {
  return clips.filter(
    (c) =>
      (f.cut === 'all' || c.isCut === (f.cut === 'cut')) &&
      (f.game === 'all' || listGame(c) === f.game) &&
      (f.mode === 'all' || c.mode === f.mode),
  );
}

export function gameOptions(clips: ClipEntry[]): string[] {
  return ['all', ...[...new Set(clips.map(listGame))].sort()];
}

export const indexOfClip = (clips: ClipEntry[], path: string) => clips.findIndex((c) => sameClip(c.path, path));

// After a reload: the clip to open in place of the open one, when the open one was removed.
// Only a clip the previous list held and the new one lacks was removed: a capture opened from
// outside the list, or one beyond the listed newest, stays open.
export function replacementAfterReload(
  previous: ClipEntry[],
  next: ClipEntry[],
  path: string,
  filters: ListFilters,
): { removed: false } | { removed: true; open: string | null } {
  if (!path || indexOfClip(previous, path) < 0 || indexOfClip(next, path) >= 0) return { removed: false };
  const at = indexOfClip(filteredClips(previous, filters), path);
  const now = filteredClips(next, filters);
  if (!now.length) return { removed: true, open: null };
  const pick = at < 0 ? now.length - 1 : Math.min(at, now.length - 1);
  return { removed: true, open: now[pick].path };
}

// The side panel row's highlight badge: "2K/1K · ACE".
export const rowKillBadge = (events: HighlightEvent[]) => killBadge(events, '/');

export const stem = (name: string) => name.replace(/\.[^.]*$/, '');
