// What the Clips page shows of the store's clip list, as pure rules.
import type { ClipEntry } from './types';
import { counted } from './words';

export type CutStatus = 'uncut' | 'cut';
export type TypeFilter = 'all' | 'replay' | 'recording';
export type HighlightFilter = 'all' | 'kills' | 'ace';

export interface ClipFilters {
  status: CutStatus;
  game: string;
  type: TypeFilter;
  highlights: HighlightFilter;
  search: string;
}

export const initialFilters = (): ClipFilters => ({
  status: 'uncut',
  game: 'all',
  type: 'all',
  highlights: 'all',
  search: '',
});

export const gameOf = (clip: Pick<ClipEntry, 'gameName'>) => clip.gameName || 'Desktop';

export function inStatus(clips: ClipEntry[], status: CutStatus): ClipEntry[] {
  return clips.filter((c) => c.isCut === (status === 'cut'));
}

export function statusCounts(clips: ClipEntry[]): { uncut: number; cut: number } {
  const uncut = clips.filter((c) => !c.isCut).length;
  return { uncut, cut: clips.length - uncut };
}

const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function gameChoices(clips: ClipEntry[], status: CutStatus): string[] {
  return ['all', ...[...new Set(inStatus(clips, status).map(gameOf))].sort(byCodeUnit)];
}

const hasKind = (clip: ClipEntry, kind: string) => (clip.events ?? []).some((e) => e.kind === kind);

export function shownClips(clips: ClipEntry[], f: ClipFilters): ClipEntry[] {
  const text = f.search.toLowerCase();
  return inStatus(clips, f.status).filter(
    (c) =>
      (f.game === 'all' || gameOf(c) === f.game) &&
      (f.type === 'all' || c.mode === f.type) &&
      (f.highlights === 'all' || hasKind(c, f.highlights === 'kills' ? 'kill' : 'ace')) &&
      (!text || c.name.toLowerCase().includes(text) || c.gameName.toLowerCase().includes(text)),
  );
}

export function pendingScans(clips: ClipEntry[]): ClipEntry[] {
  return clips.filter((c) => c.valorant && !c.scanned && !c.stale);
}

export function cleanupCandidates(shown: ClipEntry[], status: CutStatus): ClipEntry[] {
  return status === 'uncut' ? shown.filter((c) => !c.isCut && (c.cuts?.length ?? 0) > 0) : [];
}

export const totalSize = (clips: Pick<ClipEntry, 'size'>[]) => clips.reduce((sum, c) => sum + c.size, 0);

function localDay(unixSeconds: number): string {
  const d = new Date(unixSeconds * 1000);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

export interface DayRun<T> {
  // Stable while filters change, so a day's section and its tiles are kept rather than rebuilt.
  key: string;
  clips: T[];
  size: number;
}

// Consecutive clips of one local calendar day, in list order.
export function dayRuns<T extends Pick<ClipEntry, 'modified' | 'size'>>(clips: T[]): DayRun<T>[] {
  const runs: DayRun<T>[] = [];
  const seen = new Map<string, number>();
  let last = '';
  clips.forEach((clip) => {
    const day = localDay(clip.modified);
    if (!runs.length || day !== last) {
      const repeat = seen.get(day) ?? 0;
      seen.set(day, repeat + 1);
      runs.push({ key: `${day}#${repeat}`, clips: [], size: 0 });
    }
    const run = runs[runs.length - 1];
    run.clips.push(clip);
    run.size += clip.size;
    last = day;
  });
  return runs;
}

// The stale VALORANT clips not yet sent for a rescan in this showing of the page.
export function staleToSend(clips: ClipEntry[], sent: ReadonlySet<string>): string[] {
  return clips.filter((c) => c.valorant && c.stale && !sent.has(c.path)).map((c) => c.path);
}

export function emptyText(clips: ClipEntry[], status: CutStatus): string {
  if (inStatus(clips, status).length) return 'No clips match these filters.';
  if (status === 'cut') return 'No cuts yet. Exports from the editor land here, in the Cut folder.';
  return clips.length ? 'Everything here has been cut.' : 'No clips yet.';
}

export function failureText(failures: string[]): string {
  const count = counted(failures.length, 'clip');
  return `${count} couldn't be moved. It may be open in the player: close it and try again.`;
}

// The clean-up dialog's failures: the paths `delete_clips` could not move.
export function failureTexts(reply: unknown): string[] {
  return Array.isArray(reply) ? reply.map(String) : [];
}
