import { describe, expect, it } from 'vitest';
import {
  appsPicked,
  buildExport,
  displayName,
  estimateBytes,
  isIncluded,
  keyframeStart,
  laneGains,
  lanesOf,
  onlineEstimate,
  replacementAfterReload,
  selectRound,
  setIn,
  setOut,
  toggleTrack,
  trackTitles,
  tracksOf,
  withPeaks,
} from '../../src/lib/editor';
import { followStep, extraLatencyOf, modeFor, waveformBars } from '../../src/lib/editorAudio';
import { SHORTCUTS, actionForKey } from '../../src/lib/editorKeys';
import { dragTo, markerSeek, pressSeek, roundMarks } from '../../src/lib/editorTimeline';
import { groupRounds } from '../../src/lib/highlights';
import type { ClipEntry } from '../../src/lib/types';
import { APP_1_LEFT_OUT } from '../backend-records.mjs';

const audio = (titles: (string | null)[]) => titles.map((title, index) => ({ index, codec: 'aac', title }));

describe('track titles', () => {
  it.each([
    {
      titles: [null, null, null, null, null, null],
      meta: null,
      want: ['Mixed audio', 'System', 'Microphone', 'App 1', 'App 2', 'App 3'],
    },
    { titles: ['Track 1 - Mixed audio', 'Track 2 - System'], meta: null, want: ['Mixed audio', 'System'] },
    { titles: ['Mixed audio', ''], meta: null, want: ['Mixed audio', 'Audio 2'] },
    { titles: ['', ''], meta: ['Game', 'Voice'], want: ['Game', 'Voice'] },
    { titles: [''], meta: ['a', 'b'], want: ['Mixed audio'] },
  ])('$want', ({ titles, meta, want }) => {
    expect(trackTitles(audio(titles), meta)).toEqual(want);
  });

  it('starts a six-track clip with "Mixed audio" left out and the apps inside "All PC sound"', () => {
    const tracks = tracksOf({ duration: 20, audio: audio([null, null, null, null, null, null]) });
    expect(tracks.map((t) => t.keep)).toEqual([false, true, true, true, true, true]);
    expect(tracks[3].codec).toBe('AAC');
    const lanes = lanesOf(tracks);
    expect(lanes.map(displayName)).toEqual(['Microphone', 'All PC sound', 'App 1', 'App 2', 'App 3']);
    expect(lanes.filter((t) => isIncluded(t, tracks)).map((t) => t.title)).toEqual(['App 1', 'App 2', 'App 3']);
    expect(laneGains(tracks)).toEqual([0, 1, 1, 0, 0, 0]);
  });

  it('drops a silent app track from the lanes and the export, and picks apps over All PC sound', () => {
    let tracks = tracksOf({ duration: 20, audio: audio([null, null, null, null, null, null]) });
    tracks = withPeaks(tracks, 5, [0.01, 0.015, 0]);
    tracks = withPeaks(tracks, 2, [0, 0, 0]);
    expect(tracks[5]).toMatchObject({ silent: true, keep: false });
    expect(tracks[2].silent).toBe(false);
    expect(lanesOf(tracks).map((t) => t.title)).not.toContain('App 3');
    const { tracks: next, flash } = toggleTrack(tracks, 3);
    expect(flash).toBe('App 1 left out');
    expect(next.map((t) => [t.title, t.keep])).toEqual(APP_1_LEFT_OUT);
    expect(appsPicked(next)).toBe(true);
    const request = buildExport('/v/a.mkv', 1, 5, false, 'both', next, false);
    expect(Object.keys(request)).toEqual(['input', 'start', 'end', 'precise', 'layout', 'tracks', 'overwrite']);
    expect(request.tracks[5]).toEqual({ index: 5, keep: false, gainDb: 0, title: 'App 3' });
    expect(Object.keys(buildExport('/v/a.mkv', 1, 5, false, 'mix', next, false, 'discord'))).toContain('online');
  });
});

describe('estimates', () => {
  it.each([
    { mb: 10, sel: 60, want: '≈ 540p30', possible: true },
    { mb: 50, sel: 30, want: '≈ 1080p60', possible: true },
    { mb: 10, sel: 600, want: 'Too long · trim to under 5:12', possible: false },
  ])('$want', ({ mb, sel, want, possible }) => {
    expect(onlineEstimate(mb, sel, 2, 1080, 60)).toEqual({ possible, text: want });
  });

  it('counts a fast cut from its keyframe, a precise one from in', () => {
    const start = keyframeStart([0, 10, 20], 12.5);
    expect(start).toBe(10);
    expect(estimateBytes(60_000, 60, start, 30)).toBe(20_000);
    expect(estimateBytes(60_000, 60, 12.5, 30)).toBe(17_500);
    expect(estimateBytes(60_000, 0, 0, 30)).toBe(0);
  });
});

describe('in and out', () => {
  it('keeps the selection at least 0.25 s and inside the clip, also for a clip shorter than that', () => {
    expect(setIn(9.9, 10)).toBe(9.75);
    expect(setOut(1, 2, 20)).toBe(2.25);
    // A 0.1 s clip: in never goes below 0, out never past the end.
    expect(setIn(0.05, 0.1)).toBe(0);
    expect(setOut(0, 0, 0.1)).toBe(0.1);
    expect(buildExport('/v/a', setIn(0.05, 0.1), 0.1, true, 'both', [], false).start).toBe(0);
  });
});

describe('timeline', () => {
  const sel = { in: 5, out: 10 };
  it('stops a dragged handle 0.25 s from the other and seeks inside the selection', () => {
    expect(dragTo('in', 12, sel, 20)).toEqual({ sel: { in: 9.75, out: 10 }, seek: 9.75 });
    expect(dragTo('out', 1, sel, 20)).toEqual({ sel: { in: 5, out: 5.25 }, seek: 5.25 });
    expect(dragTo('playhead', 15, sel, 20).seek).toBe(10);
    expect(pressSeek(1, sel)).toBe(5);
    expect(pressSeek(17, sel)).toBe(10);
    expect(markerSeek({ kind: 'kill', t: 1, label: '' })).toBe(0);
  });

  it('numbers three rounds for two round events, with ticks at rounds 2 and 3', () => {
    const events = [
      { kind: 'round', t: 30, label: '' },
      { kind: 'round', t: 60, label: '' },
      { kind: 'kill', t: 40, label: 'k' },
      { kind: 'ace', t: 45, label: 'a' },
    ];
    const { ticks, rounds } = roundMarks(events, 90);
    expect(rounds.map((r) => r.text)).toEqual(['R1', 'R2 · 1K · ACE', 'R3']);
    expect(ticks.map((t) => t.t)).toEqual([30, 60]);
    expect(ticks[0].title).toBe('Round end · 0:30.000');
    expect(roundMarks([{ kind: 'kill', t: 1, label: '' }], 90).rounds).toEqual([]);
    const r2 = groupRounds(events)[1];
    expect(selectRound(r2, 90)).toEqual({ in: 37, out: 43.5 });
    expect(selectRound(groupRounds(events)[2], 90)).toEqual({ in: 60, out: 90 });
  });

  it('draws 1200 peaks in a 300 px lane as 100 bars, each the maximum of 12', () => {
    const peaks = Array.from({ length: 1200 }, (_, i) => (i % 12 === 7 ? i / 1200 : 0));
    const bars = waveformBars(peaks, 300, 40, 0, 50);
    expect(bars.length).toBe(100);
    expect(bars[10].value).toBeCloseTo(127 / 1200);
    expect(bars[10].bright).toBe(true);
    expect(bars[60].bright).toBe(false);
    expect(waveformBars([], 300, 40, 0, 100)).toEqual([]);
  });
});

describe('audio preview', () => {
  it('decodes up to 600 s and streams longer clips; an active cable leads by 0.1 s', () => {
    expect(modeFor(600)).toBe('buffer');
    expect(modeFor(601)).toBe('stream');
    const mixer = { state: 'on', cableActive: true };
    expect(extraLatencyOf({ mixer } as never)).toBe(0.1);
    expect(extraLatencyOf({ mixer: { ...mixer, cableActive: false } } as never)).toBe(0);
    expect(extraLatencyOf(null)).toBe(0);
  });

  it('nudges a streamed lane within ±6 % and jumps past 0.35 s of drift', () => {
    expect(followStep(10, 10, 0, 1)).toEqual({ rate: 1 });
    expect((followStep(10, 9.9, 0, 1) as { rate: number }).rate).toBeCloseTo(1.06);
    expect((followStep(10, 9.95, 0, 1) as { rate: number }).rate).toBeCloseTo(1.03);
    expect(followStep(10, 9, 0.1, 1)).toEqual({ jump: 10.1 });
  });
});

describe('clip list reloads', () => {
  const entry = (path: string) => ({ path, isCut: false, gameName: '', mode: 'replay' }) as ClipEntry;
  const all = { cut: 'all' as const, game: 'all', mode: 'all' };
  it('replaces a clip deleted from the folder by its neighbour, and closes when none is left', () => {
    const before = [entry('/a'), entry('/b'), entry('/c')];
    expect(replacementAfterReload(before, [entry('/a'), entry('/c')], '/b', all)).toEqual({
      removed: true,
      open: '/c',
    });
    expect(replacementAfterReload(before, [entry('/a'), entry('/b')], '/c', all)).toEqual({
      removed: true,
      open: '/b',
    });
    expect(replacementAfterReload([entry('/a')], [], '/a', all)).toEqual({ removed: true, open: null });
  });

  it('keeps a clip open that the list never held (a capture, or one past the newest listed)', () => {
    const list = [entry('/a'), entry('/b')];
    expect(replacementAfterReload(list, list, '/captures/rec.mp4', all)).toEqual({ removed: false });
    expect(replacementAfterReload([], list, '/captures/rec.mp4', all)).toEqual({ removed: false });
  });
});

describe('keyboard shortcuts', () => {
  it('each key takes one action, and the help sheet lists every action', () => {
    const keys = SHORTCUTS.flatMap((s) => Object.keys(s.keys));
    expect(new Set(keys).size).toBe(keys.length);
    const actions = new Set(SHORTCUTS.flatMap((s) => Object.values(s.keys)));
    expect(actions.size).toBe(17);
    expect(SHORTCUTS.map((s) => s.shown)).toContain('Esc');
  });

  it.each([
    [' ', 'playPause'],
    ['=', 'louder'],
    ['+', 'louder'],
    ['I', 'setIn'],
    ['o', 'setOut'],
    ['Escape', 'close'],
    ['x', null],
    ['Enter', null],
  ])('%j takes %s', (key, action) => {
    expect(actionForKey(key)).toBe(action);
  });
});
