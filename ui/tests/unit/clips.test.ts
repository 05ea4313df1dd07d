import { describe, expect, it } from 'vitest';
import {
  cleanupCandidates,
  dayRuns,
  emptyText,
  failureText,
  gameChoices,
  initialFilters,
  pendingScans,
  shownClips,
  staleToSend,
  statusCounts,
} from '../../src/lib/clips';
import { rowKillBadge } from '../../src/lib/editor';
import { highlightSummary } from '../../src/lib/highlights';
import { cutBadge, highlightBadge } from '../../src/lib/tile';
import type { HighlightEvent } from '../../src/lib/types';
import { clipEntry as clip } from '../backend-records.mjs';

const ev = (kind: string, t: number, label = kind): HighlightEvent => ({ kind, t, label });

describe('badges and summaries', () => {
  it.each([
    {
      events: [ev('kill', 10), ev('kill', 70), ev('kill', 80), ev('round', 65)],
      tile: '2K / 1K',
      row: '2K/1K',
      summary: '3 kills in 2 rounds (2 + 1)',
    },
    {
      events: [ev('kill', 5), ev('ace', 9), ev('ace', 20)],
      tile: '1K · ACE',
      row: '1K · ACE',
      summary: '1 kill · 2 ACES',
    },
    { events: [ev('ability', 5), ev('ability', 9)], tile: '', row: '', summary: '2 abilities' },
  ])('$summary', ({ events, tile, row, summary }) => {
    expect(highlightBadge({ events })).toBe(tile);
    expect(rowKillBadge(events)).toBe(row);
    expect(highlightSummary(events)).toBe(summary);
  });

  it('marks two cuts "✓ CUT ×2"', () => {
    expect(cutBadge(clip('a', { cuts: ['/v/Cut/1.mp4', '/v/Cut/2.mp4'] }))).toEqual({ kind: 'cuts', text: '✓ CUT ×2' });
  });
});

describe('Clips page', () => {
  const cutOnly = [clip('a.mp4', { isCut: true }), clip('b.mp4', { isCut: true, gameName: '' })];

  it('opens on Uncut 0 with only cut clips, and shows them under Cut', () => {
    expect(statusCounts(cutOnly)).toEqual({ uncut: 0, cut: 2 });
    const f = initialFilters();
    expect(shownClips(cutOnly, f)).toEqual([]);
    expect(emptyText(cutOnly, 'uncut')).toBe('Everything here has been cut.');
    expect(shownClips(cutOnly, { ...f, status: 'cut' }).length).toBe(2);
    expect(gameChoices(cutOnly, 'cut')).toEqual(['all', 'Desktop', 'VALORANT']);
    expect(emptyText([], 'uncut')).toBe('No clips yet.');
    expect(emptyText([], 'cut')).toBe('No cuts yet. Exports from the editor land here, in the Cut folder.');
  });

  it('filters by game, type, highlights and a search of name or game, ignoring case', () => {
    const clips = [
      clip('Ace round.mp4', { events: [ev('ace', 3)] }),
      clip('desk.mp4', { gameName: '', mode: 'recording' }),
      clip('frag.mp4', { gameName: 'Minecraft', events: [ev('kill', 2)] }),
    ];
    const f = initialFilters();
    expect(shownClips(clips, { ...f, search: 'MINE' }).map((c) => c.name)).toEqual(['frag.mp4']);
    expect(shownClips(clips, { ...f, search: 'ace R' }).map((c) => c.name)).toEqual(['Ace round.mp4']);
    expect(shownClips(clips, { ...f, game: 'Desktop' }).map((c) => c.name)).toEqual(['desk.mp4']);
    expect(shownClips(clips, { ...f, type: 'recording' }).map((c) => c.name)).toEqual(['desk.mp4']);
    expect(shownClips(clips, { ...f, highlights: 'kills' }).map((c) => c.name)).toEqual(['frag.mp4']);
    expect(shownClips(clips, { ...f, highlights: 'ace' }).map((c) => c.name)).toEqual(['Ace round.mp4']);
  });

  it('offers clean-up only for shown uncut originals with cuts', () => {
    const clips = [
      clip('a', { cuts: ['/v/Cut/a.mp4'], size: 300 }),
      clip('b'),
      clip('c', { isCut: true, cuts: ['x'] }),
    ];
    expect(cleanupCandidates(clips, 'uncut').map((c) => c.name)).toEqual(['a']);
    expect(cleanupCandidates(clips, 'cut')).toEqual([]);
  });

  it('finds pending scans and sends each stale clip once', () => {
    const clips = [
      clip('a', { valorant: true }),
      clip('b', { valorant: true, stale: true }),
      clip('c', { valorant: true, scanned: true }),
    ];
    expect(pendingScans(clips).map((c) => c.name)).toEqual(['a']);
    const sent = new Set<string>();
    expect(staleToSend(clips, sent)).toEqual(['/v/b']);
    sent.add('/v/b');
    expect(staleToSend(clips, sent)).toEqual([]);
  });

  it('cuts the list into runs of one local day in list order', () => {
    const day = new Date(2026, 2, 3, 12).getTime() / 1000;
    const runs = dayRuns([
      clip('a', { modified: day }),
      clip('b', { modified: day - 3600 }),
      clip('c', { modified: day - 86400 }),
      clip('d', { modified: day }),
    ]);
    expect(runs.map((r) => r.clips.map((c) => c.name))).toEqual([['a', 'b'], ['c'], ['d']]);
    expect(runs[0].size).toBe(200);
    // A day met twice keeps two keys; a filter that drops a run's first clip keeps its key.
    expect(new Set(runs.map((r) => r.key)).size).toBe(3);
    expect(dayRuns([clip('b', { modified: day - 3600 })])[0].key).toBe(runs[0].key);
  });

  it('words the clean-up failures', () => {
    expect(failureText(['/v/a'])).toBe(
      "1 clip couldn't be moved. It may be open in the player: close it and try again.",
    );
    expect(failureText(['/v/a', '/v/b'])).toMatch(/^2 clips couldn't/);
  });
});
