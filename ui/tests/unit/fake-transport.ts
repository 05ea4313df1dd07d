import type { EventName } from '../../src/lib/records';
import type { Args, Handler, Transport } from '../../src/lib/transport';

type Reply = unknown | ((args: Args) => unknown);

// A scriptable backend: replies by command (a function reply sees the arguments; a thrown error or
// a rejected promise fails the call), records every call and delivers events to the listeners.
export class FakeTransport implements Transport {
  calls: { cmd: string; args: Args }[] = [];
  listens: string[] = [];
  private handlers = new Map<string, Set<Handler>>();

  constructor(public replies: Record<string, Reply> = {}) {}

  async invoke(cmd: string, args: Args): Promise<unknown> {
    this.calls.push({ cmd, args });
    if (!(cmd in this.replies)) throw `Command ${cmd} not found`;
    const reply = this.replies[cmd];
    return typeof reply === 'function' ? reply(args) : structuredClone(reply);
  }

  async invokeRaw(cmd: string, _body: BodyInit, headers: Record<string, string>): Promise<unknown> {
    return this.invoke(cmd, { headers });
  }

  async window(): Promise<unknown> {
    return null;
  }

  async listen(event: EventName, handler: Handler): Promise<() => void> {
    this.listens.push(event);
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: EventName, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }
}

// Lets pending replies and the work they start run to the end.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
