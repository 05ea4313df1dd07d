import { describe, expect, it } from 'vitest';
import { groupRounds, highlightSummary } from '../../src/lib/highlights';
import type { HighlightEvent } from '../../src/lib/types';

const ev = (kind: string, t: number): HighlightEvent => ({ t, kind, label: '' });

describe('round grouping', () => {
  it('ends a round at each round event and counts a kill up to 8 s after that end in it', () => {
    const rounds = groupRounds([
      ev('kill', 5),
      ev('round', 30),
      ev('kill', 38),
      ev('kill', 38.5),
      ev('round', 60),
      ev('ace', 90),
    ]);
    expect(rounds.map((r) => [r.start, r.end, r.events.map((e) => e.t)])).toEqual([
      [0, 30, [5, 38]],
      [30, 60, [38.5]],
      [60, null, [90]],
    ]);
  });

  it('is one open round without round events, whatever their order', () => {
    expect(groupRounds([ev('kill', 3)])).toEqual([{ start: 0, end: null, events: [ev('kill', 3)] }]);
    const unordered = groupRounds([ev('round', 60), ev('round', 30), ev('kill', 45)]);
    expect(unordered.map((r) => r.events.length)).toEqual([0, 1, 0]);
  });
});

describe('highlight summary', () => {
  it.each([
    [[], ''],
    [[ev('kill', 1)], '1 kill'],
    [[ev('kill', 1), ev('kill', 2)], '2 kills'],
    [[ev('kill', 1), ev('kill', 2), ev('round', 20), ev('kill', 40)], '3 kills in 2 rounds (2 + 1)'],
    [[ev('kill', 1), ev('round', 20), ev('round', 40), ev('kill', 50), ev('kill', 51)], '3 kills in 2 rounds (1 + 2)'],
    [[ev('ace', 4)], 'ACE'],
    [[ev('ace', 4), ev('ace', 80)], '2 ACES'],
    [[ev('ability', 2)], '1 ability'],
    [[ev('kill', 1), ev('ace', 2), ev('ability', 3), ev('ability', 4)], '1 kill · ACE · 2 abilities'],
    [[ev('round', 10)], ''],
  ])('%j gives "%s"', (events, text) => expect(highlightSummary(events as HighlightEvent[])).toBe(text));
});
