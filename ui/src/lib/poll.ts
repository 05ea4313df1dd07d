// A poll of the backend with one call in flight at a time: the next call starts `everyMs` after the
// last one began, or as soon as its reply is in when that took longer, so slow replies never pile
// up or arrive out of order. A failed call is retried at the next turn; replies that arrive after
// stop() are dropped, so nothing stale is shown once the view has moved on.

export interface PollTimers {
  now: () => number;
  // Runs `run` after `ms` and returns what cancels it.
  after: (ms: number, run: () => void) => () => void;
}

const browserTimers: PollTimers = {
  now: () => performance.now(),
  after: (ms, run) => {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

// Starts polling, the first call `everyMs` from now; returns stop().
export function startPoll<T>(
  ask: () => Promise<T>,
  take: (reply: T) => void,
  everyMs: number,
  timers: PollTimers = browserTimers,
): () => void {
  let stopped = false;
  let cancel = timers.after(everyMs, turn);

  async function turn() {
    const began = timers.now();
    let reply: { value: T } | null = null;
    try {
      reply = { value: await ask() };
    } catch {
      // Polls ignore failures; the next turn asks again.
    }
    if (stopped) return;
    try {
      if (reply) take(reply.value);
    } finally {
      const wait = began + everyMs - timers.now();
      if (wait > 0) cancel = timers.after(wait, turn);
      else void turn();
    }
  }

  return () => {
    stopped = true;
    cancel();
  };
}
