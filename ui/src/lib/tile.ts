// What a clip tile shows of its clip, as pure rules.
import { groupRounds } from './highlights';
import type { ClipEntry, HighlightEvent } from './types';

export function clipDuration(clip: Pick<ClipEntry, 'probe'>): number {
  const probe = clip.probe as { duration?: unknown } | null;
  return typeof probe?.duration === 'number' ? probe.duration : 0;
}

// "2K / 1K · ACE" (the rounds joined by `roundSeparator`); empty without kills or an ace.
export function killBadge(events: HighlightEvent[], roundSeparator = ' / '): string {
  const kills = events.filter((e) => e.kind === 'kill').length;
  const ace = events.some((e) => e.kind === 'ace');
  const parts: string[] = [];
  if (kills) {
    const perRound = groupRounds(events)
      .map((r) => r.events.filter((e) => e.kind === 'kill').length)
      .filter((n) => n > 0);
    parts.push(perRound.length > 1 ? perRound.map((n) => `${n}K`).join(roundSeparator) : `${kills}K`);
  }
  if (ace) parts.push('ACE');
  return parts.join(' · ');
}

export const highlightBadge = (clip: Pick<ClipEntry, 'events'>) => killBadge(clip.events ?? []);

export type CutBadge = { kind: 'cuts'; text: string } | { kind: 'trimmed' } | { kind: 'cut' } | null;

export function cutBadge(clip: Pick<ClipEntry, 'cuts' | 'trimmed' | 'isCut'>): CutBadge {
  const n = clip.cuts?.length ?? 0;
  if (n) return { kind: 'cuts', text: n > 1 ? `✓ CUT ×${n}` : '✓ CUT' };
  if (clip.trimmed) return { kind: 'trimmed' };
  if (clip.isCut) return { kind: 'cut' };
  return null;
}

const parts = (path: string) => path.split(/[\\/]/).filter(Boolean);

export function fileName(path: string): string {
  return parts(path).pop() ?? '';
}

// The platform's separator, as the path itself writes it.
export const separatorOf = (path: string) => (path.includes('/') || !path.includes('\\') ? '/' : '\\');

// The file's two parent folders, "VALORANT/Cut" (or "VALORANT\Cut" for a Windows path).
export function cutFolder(path: string): string {
  return parts(path).slice(-3, -1).join(separatorOf(path));
}

// The tile's link line below its date: to its latest cut, or to the clip it was cut from.
export const showsLink = (clip: Pick<ClipEntry, 'cuts' | 'cutFrom'>) => (clip.cuts?.length ?? 0) > 0 || !!clip.cutFrom;

// Thumbnail addresses the program already gave, by the state of the clip's file: a tile built
// again (the page shown again, a filter changed, a scroll back) shows its picture at once instead
// of asking again. The oldest are forgotten past `THUMBS_KEPT`.
export const THUMBS_KEPT = 2000;
const thumbs = new Map<string, string>();

export const knownThumb = (fileKey: string): string | undefined => thumbs.get(fileKey);

export function rememberThumb(fileKey: string, url: string): void {
  thumbs.delete(fileKey);
  thumbs.set(fileKey, url);
  if (thumbs.size > THUMBS_KEPT) thumbs.delete(thumbs.keys().next().value as string);
}

// A picture that failed to load is asked for again at the tile's next build.
export const forgetThumb = (fileKey: string): void => void thumbs.delete(fileKey);
