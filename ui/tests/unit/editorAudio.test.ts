import { describe, expect, it } from 'vitest';
import { AudioEngine, pictureJump, type AudioDeps } from '../../src/lib/editorAudio';

// Just enough of Web Audio to watch what the engine starts, and where.
class FakeParam {
  value = 0;
}
class FakeNode {
  gain = new FakeParam();
  threshold = new FakeParam();
  knee = new FakeParam();
  ratio = new FakeParam();
  attack = new FakeParam();
  release = new FakeParam();
  connect<T>(next: T): T {
    return next;
  }
  disconnect() {}
}
class FakeSource extends FakeNode {
  buffer: { duration: number; name: string } | null = null;
  playbackRate = new FakeParam();
  started: { when: number; offset: number } | null = null;
  constructor(private log: FakeSource[]) {
    super();
  }
  start(when: number, offset: number) {
    this.started = { when, offset };
    this.log.push(this);
  }
  stop() {}
}
class FakeContext {
  currentTime = 5;
  baseLatency = 0.01;
  outputLatency = 0;
  state = 'running';
  destination = new FakeNode();
  sources: FakeSource[] = [];
  createGain = () => new FakeNode();
  createDynamicsCompressor = () => new FakeNode();
  createBufferSource = () => new FakeSource(this.sources);
  createMediaElementSource = () => new FakeNode();
  decodeAudioData = async (bytes: ArrayBuffer) => {
    const text = new TextDecoder().decode(bytes);
    if (text === 'broken') throw new Error('cannot decode');
    const [name, duration] = text.split(':');
    return { name, duration: Number(duration) };
  };
  resume = async () => {};
  suspend = async () => {};
  close = async () => {};
}

function engine(files: Record<string, string | Promise<string>>, audioState: unknown = null) {
  const ctx = new FakeContext();
  const deps: AudioDeps = {
    context: () => ctx as unknown as AudioContext,
    fetchBytes: async (url) => new TextEncoder().encode(await files[url]).buffer as ArrayBuffer,
    makeElement: () => ({}) as HTMLAudioElement,
    playable: (url) => url,
  };
  const state =
    audioState === 'missing' ? () => Promise.reject('Command audio_state not found') : async () => audioState as never;
  return { ctx, engine: new AudioEngine(state, deps) };
}

const ready = (e: AudioEngine, urls: string[], duration: number) => new Promise<void>((r) => e.load(urls, duration, r));
const started = (ctx: FakeContext) => ctx.sources.map((s) => [s.buffer!.name, s.started!.offset]);

describe('audio engine', () => {
  it('plays every decodable stem from the start position, ahead by the base latency', async () => {
    const { ctx, engine: e } = engine({ a: 'sys:20', b: 'broken', c: 'mic:3' }, 'missing');
    await ready(e, ['a', 'b', 'c', ''], 20);
    expect(e.mode).toBe('buffer');
    e.start(4, 1);
    // The broken stem and the one shorter than the start stay silent.
    expect(started(ctx)).toEqual([['sys', 4.01]]);
    expect(ctx.sources[0].started!.when).toBeCloseTo(5.02);
    ctx.currentTime = 7.02;
    expect(e.position()).toBeCloseTo(6);
    e.stop();
    expect(e.position()).toBeCloseTo(6);
  });

  it('leads every start by 0.1 s more while the mixer cable is active', async () => {
    const { ctx, engine: e } = engine({ a: 'sys:20' }, { mixer: { state: 'on', cableActive: true } });
    await Promise.resolve();
    await ready(e, ['a'], 20);
    e.start(2, 2);
    expect(ctx.sources[0].started!.offset).toBeCloseTo(2 + 0.11 * 2);
  });

  it('drops the stems of a clip that was replaced while they decoded', async () => {
    let finish!: (text: string) => void;
    const slow = new Promise<string>((r) => (finish = r));
    const { ctx, engine: e } = engine({ old: slow, fresh: 'new:20' });
    let oldReady = false;
    e.load(['old'], 20, () => (oldReady = true));
    await ready(e, ['fresh'], 20);
    finish('old:20');
    await new Promise((r) => setTimeout(r, 0));
    expect(oldReady).toBe(false);
    e.start(0, 1);
    expect(started(ctx).map(([name]) => name)).toEqual(['new']);
  });
});

describe('the picture behind the decoded sound', () => {
  // Never a rate change: WebKitGTK freezes a playing video whose rate is changed.
  it.each([
    // video, sound, seconds since the last landing, lead → jump
    [6.0, 6.03, 5, 0.1, null],
    [6.0, 6.2, 1, 0, null],
    [6.2, 6.0, 1, 0, null],
    [6.0, 6.26, 0, 0, { to: 6.26, lead: 0 }],
    [0, 5.3, 0, 0.08, { to: 5.38, lead: 0.08 }],
    [7.0, 6.5, 0, 0, { to: 6.5, lead: 0 }],
    // A small drift after the quiet time: the drift left over adds to the lead.
    [6.0, 6.1, 2, 0, { to: 6.2, lead: 0.1 }],
    [6.0, 6.05, 3, 0.1, { to: 6.2, lead: 0.15 }],
    [6.1, 6.0, 3, 0.03, { to: 6.0, lead: 0 }],
    [6.0, 6.2, 3, 0.2, { to: 6.45, lead: 0.25 }],
  ])(
    'a video at %s with the sound at %s, %s s after landing with lead %s, jumps to %o',
    (video, position, since, lead, jump) => {
      const got = pictureJump(video, position, since, lead);
      if (jump === null) expect(got).toBeNull();
      else {
        expect(got?.to).toBeCloseTo(jump.to, 9);
        expect(got?.lead).toBeCloseTo(jump.lead, 9);
      }
    },
  );
});
