// Round grouping and the highlight summary shared by clip tiles and the editor.
import type { HighlightEvent } from './types';

// A kill is still counted in the round it ended this long after the round's end.
const ROUND_GRACE_SECONDS = 8;

export interface Round {
  start: number;
  end: number | null;
  events: HighlightEvent[];
}

const groupedKinds = new Set(['kill', 'ace']);

// Each "round" event ends a round; the last round has no end.
export function groupRounds(events: HighlightEvent[]): Round[] {
  const ends = events
    .filter((e) => e.kind === 'round')
    .map((e) => e.t)
    .sort((a, b) => a - b);
  const rounds: Round[] = ends.map((end, i) => ({ start: i ? ends[i - 1] : 0, end, events: [] }));
  rounds.push({ start: ends.length ? ends[ends.length - 1] : 0, end: null, events: [] });
  for (const event of events) {
    if (!groupedKinds.has(event.kind)) continue;
    const round = rounds.find((r) => r.end !== null && r.end + ROUND_GRACE_SECONDS >= event.t);
    (round ?? rounds[rounds.length - 1]).events.push(event);
  }
  return rounds;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// "5 kills in 2 rounds (3 + 2) · ACE · 2 abilities"; empty without highlights.
export function highlightSummary(events: HighlightEvent[]): string {
  const count = (kind: string) => events.filter((e) => e.kind === kind).length;
  const parts: string[] = [];
  const kills = count('kill');
  if (kills) {
    const perRound = groupRounds(events)
      .map((r) => r.events.filter((e) => e.kind === 'kill').length)
      .filter((n) => n > 0);
    let text = plural(kills, 'kill', 'kills');
    if (perRound.length > 1) text += ` in ${perRound.length} rounds (${perRound.join(' + ')})`;
    parts.push(text);
  }
  const aces = count('ace');
  if (aces) parts.push(aces === 1 ? 'ACE' : `${aces} ACES`);
  const abilities = count('ability');
  if (abilities) parts.push(plural(abilities, 'ability', 'abilities'));
  return parts.join(' · ');
}
