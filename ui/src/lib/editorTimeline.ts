// The editor timeline's geometry and drag rules.
import { clock } from './format';
import { groupRounds, type Round } from './highlights';
import { clampTo, setIn, setOut } from './editor';
import type { HighlightEvent } from './types';

export type Dragged = 'in' | 'out' | 'playhead';

// A time's share of the duration as a percentage.
export const position = (t: number, duration: number) => (duration > 0 ? (t / duration) * 100 : 0);

export function pointerTime(x: number, left: number, width: number, duration: number): number {
  if (width <= 0) return 0;
  return clampTo(((x - left) / width) * duration, 0, duration);
}

export interface Selection {
  in: number;
  out: number;
}

// A move while dragging: the new selection and where to seek.
export function dragTo(part: Dragged, t: number, sel: Selection, duration: number): { sel: Selection; seek: number } {
  if (part === 'in') {
    const next = { ...sel, in: setIn(t, sel.out) };
    return { sel: next, seek: next.in };
  }
  if (part === 'out') {
    const next = { ...sel, out: setOut(t, sel.in, duration) };
    return { sel: next, seek: next.out };
  }
  return { sel, seek: clampTo(t, sel.in, sel.out) };
}

// A press on the bar seeks inside the selection only.
export const pressSeek = (t: number, sel: Selection) => clampTo(t, sel.in, sel.out);
export const markerSeek = (event: HighlightEvent) => Math.max(0, event.t - 2);

export interface RoundMark {
  round: Round;
  number: number;
  mid: number;
  text: string;
  title: string;
  kills: number;
  ace: boolean;
}

export function roundMarks(
  events: HighlightEvent[],
  duration: number,
): { ticks: { t: number; title: string }[]; rounds: RoundMark[] } {
  if (!events.some((e) => e.kind === 'round')) return { ticks: [], rounds: [] };
  const rounds = groupRounds(events);
  const ticks = rounds.slice(1).map((r) => ({ t: r.start, title: `Round end · ${clock(r.start, true)}` }));
  const marks = rounds.map((round, i) => {
    const kills = round.events.filter((e) => e.kind === 'kill').length;
    const ace = round.events.some((e) => e.kind === 'ace');
    let text = `R${i + 1}`;
    if (kills) text += ` · ${kills}K`;
    if (ace) text += ' · ACE';
    const end = Math.min(round.end ?? duration, duration);
    return {
      round,
      number: i + 1,
      mid: (round.start + end) / 2,
      text,
      title: kills ? "Select this round's kills" : 'Select this round',
      kills,
      ace,
    };
  });
  return { ticks, rounds: marks };
}

export function markerTitle(e: HighlightEvent): string {
  const label = e.kind === 'ability' ? `Ability ${e.label}` : e.label;
  return `${label} · ${clock(e.t, true)}`;
}
