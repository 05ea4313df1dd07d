// Subscribes a view to its events one after the other, in the given order.
import { listen } from './backend';
import type { EventName } from './records';

export interface Subscription {
  // Resolves true when every event is listened to and the view is still there.
  ready: Promise<boolean>;
  end(): void;
}

export function subscribe(events: [EventName, (payload: never) => void][]): Subscription {
  const ends: (() => void)[] = [];
  let ended = false;
  const ready = (async () => {
    for (const [event, handler] of events) {
      const end = await listen(event, handler);
      // Torn down while waiting: drop the subscription just made and stop.
      if (ended) {
        end();
        return false;
      }
      ends.push(end);
    }
    return true;
  })();
  return {
    ready,
    end() {
      ended = true;
      for (const end of ends.splice(0)) end();
    },
  };
}
