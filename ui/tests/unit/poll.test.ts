import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPoll } from '../../src/lib/poll';

// Each call answers after `ms`, or fails then.
interface Reply {
  ms: number;
  fails?: boolean;
}

interface Case {
  name: string;
  replies: Reply[];
  stopAt?: number;
  runFor: number;
  calls: number[];
  taken: [number, number][];
}

const quick = { ms: 10 };

const cases: Case[] = [
  {
    name: 'a quick reply waits for the next turn',
    replies: [quick, quick, quick, quick],
    runFor: 450,
    calls: [100, 200, 300, 400],
    taken: [
      [0, 110],
      [1, 210],
      [2, 310],
      [3, 410],
    ],
  },
  {
    name: 'slow replies are waited for, never overlapped, and taken in order',
    replies: [{ ms: 250 }, { ms: 250 }, quick, quick],
    runFor: 720,
    calls: [100, 350, 600, 700],
    taken: [
      [0, 350],
      [1, 600],
      [2, 610],
      [3, 710],
    ],
  },
  {
    name: 'a failing reply keeps the poll going',
    replies: [{ ms: 10, fails: true }, { ms: 150, fails: true }, quick],
    runFor: 400,
    calls: [100, 200, 350],
    taken: [[2, 360]],
  },
  {
    name: 'a reply after stop is dropped and nothing more is asked',
    replies: [{ ms: 300 }],
    stopAt: 200,
    runFor: 2000,
    calls: [100],
    taken: [],
  },
  {
    name: 'stopping between turns asks nothing more',
    replies: [quick, quick],
    stopAt: 150,
    runFor: 2000,
    calls: [100],
    taken: [[0, 110]],
  },
];

describe('poll', () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it.each(cases)('$name', async ({ replies, stopAt, runFor, calls, taken }) => {
    const started: number[] = [];
    const got: [number, number][] = [];
    let inFlight = 0;
    let mostInFlight = 0;
    const ask = () => {
      const n = started.length;
      const reply = replies[n] ?? quick;
      started.push(performance.now());
      inFlight += 1;
      mostInFlight = Math.max(mostInFlight, inFlight);
      return new Promise<number>((resolve, reject) =>
        setTimeout(() => {
          inFlight -= 1;
          if (reply.fails) reject('Mixer is not running');
          else resolve(n);
        }, reply.ms),
      );
    };
    const stop = startPoll(ask, (n) => got.push([n, performance.now()]), 100);
    if (stopAt !== undefined) {
      await vi.advanceTimersByTimeAsync(stopAt);
      stop();
      await vi.advanceTimersByTimeAsync(runFor - stopAt);
    } else {
      await vi.advanceTimersByTimeAsync(runFor);
      stop();
    }
    expect(started).toEqual(calls);
    expect(got).toEqual(taken);
    expect(mostInFlight).toBe(1);
  });
});
