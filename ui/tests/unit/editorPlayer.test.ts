import { describe, expect, it } from 'vitest';
import type { AudioEngine } from '../../src/lib/editorAudio';
import { EditorPlayer } from '../../src/lib/editorPlayer.svelte';

// The video element as playback drives it: a time, a rate, and a seek that lands when told to.
class FakeVideo {
  currentTime = 0;
  playbackRate = 1;
  seeking = false;
  paused = true;
  src: string | null = 'clip.mp4';
  refusal: { name: string } | null = null;
  play() {
    this.paused = false;
    return this.refusal ? Promise.reject(this.refusal) : Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  getAttribute() {
    return this.src;
  }
  removeAttribute() {
    this.src = null;
  }
  load() {}
}

// The sound of the lanes: a clock that runs from where it was started, at its rate.
class FakeSound {
  decoded = true;
  running = false;
  clock = 0;
  starts: [number, number][] = [];
  follows: number[] = [];
  gains: [number, number[]][] = [];
  onReady: (() => void) | null = null;
  private from = 0;
  private rate = 1;
  private at = 0;
  position() {
    return this.running ? this.from + (this.clock - this.at) * this.rate : this.from;
  }
  start(p: number, r: number) {
    this.starts.push([p, r]);
    [this.from, this.rate, this.at, this.running] = [p, r, this.clock, true];
  }
  stop() {
    if (this.running) this.from = this.position();
    this.running = false;
  }
  follow(video: number) {
    this.follows.push(video);
  }
  load(_urls: string[], _duration: number, onReady: () => void) {
    this.onReady = onReady;
  }
  setGains(master: number, lanes: number[]) {
    this.gains.push([master, lanes]);
  }
  unload() {}
  resume() {}
  suspend() {}
  close() {}
}

// A player of a 10 s clip on fake frames and a fake clock; frame() runs the next animation frame.
async function player({ ready = true, decoded = true } = {}) {
  const sound = new FakeSound();
  sound.decoded = decoded;
  const video = new FakeVideo();
  const queue: (() => void)[] = [];
  const time = { ms: 0 };
  const p = new EditorPlayer({
    sound: () => sound as unknown as AudioEngine,
    gains: () => [1, 0.5],
    frames: { request: (next) => queue.push(next), cancel: () => queue.splice(0) },
    millis: () => time.ms,
  });
  p.video = video as unknown as HTMLVideoElement;
  p.begin(10);
  p.loadSound(['a', 'b'], () => true);
  if (ready) sound.onReady!();
  const frame = () => queue.shift()?.();
  return { p, sound, video, frame, time, queued: () => queue.length };
}

describe('editor playback', () => {
  it('plays from the in point once past the out point, and pausing keeps the picture time', async () => {
    const { p, sound, video } = await player();
    p.inPoint = 2;
    p.out = 8;
    video.currentTime = 8;
    p.play();
    expect([p.playing, video.currentTime, video.paused]).toEqual([true, 2, false]);
    expect(sound.starts).toEqual([[2, 1]]);
    video.currentTime = 3.5;
    p.pause();
    expect([p.playing, p.now, video.paused, sound.running]).toEqual([false, 3.5, true, false]);
  });

  it('a seek while playing stops the sound until the picture has landed, then starts it there', async () => {
    const { p, sound, video } = await player();
    p.play();
    video.seeking = true;
    p.seek(12, true);
    // Clamped to the clip.
    expect([p.now, video.currentTime, sound.running]).toEqual([10, 10, false]);
    p.seek(4, true);
    video.seeking = false;
    p.onSeeked();
    expect(sound.starts).toEqual([
      [0, 1],
      [4, 1],
    ]);
    // A landing nobody waited for starts nothing.
    p.onSeeked();
    expect(sound.starts.length).toBe(2);
  });

  it('a start before the sound is ready plays the sound once it is, at the lane gains', async () => {
    const { p, sound, video } = await player({ ready: false });
    video.currentTime = 1;
    p.play();
    expect(sound.starts).toEqual([]);
    sound.onReady!();
    expect(sound.starts).toEqual([[1, 1]]);
    expect(sound.gains.at(-1)).toEqual([1, [1, 0.5]]);
  });

  it('sound made ready for a clip no longer open is not played', async () => {
    const { p, sound } = await player({ ready: false });
    let open = true;
    p.loadSound(['c'], () => open);
    p.play();
    open = false;
    sound.onReady!();
    expect(sound.starts).toEqual([]);
  });

  it('keeps the picture on the decoded sound: one jump at a time, aimed at where the sound is', async () => {
    const { p, sound, video, frame, time } = await player();
    p.play();
    sound.clock = 1;
    video.currentTime = 0.5;
    frame();
    expect(p.now).toBe(1);
    expect(video.currentTime).toBe(1);
    // Until the jump has landed, no other.
    sound.clock = 2;
    video.currentTime = 1.2;
    frame();
    expect(video.currentTime).toBe(1.2);
    p.onSeeked();
    // A small drift waits for the trim time after the landing.
    sound.clock = 3;
    video.currentTime = 2.9;
    frame();
    expect(video.currentTime).toBe(2.9);
    time.ms = 2500;
    frame();
    expect(video.currentTime).toBeCloseTo(3.1);
  });

  it('without decoded sound the streamed lanes follow the picture', async () => {
    const { p, sound, video, frame } = await player({ decoded: false });
    p.play();
    video.currentTime = 2.5;
    frame();
    expect(p.now).toBe(2.5);
    expect(sound.follows).toEqual([2.5]);
  });

  it('stops at the out point and goes back to the in point', async () => {
    const { p, sound, video, frame, queued } = await player();
    p.select({ in: 1, out: 3 });
    p.play();
    sound.clock = 1.995;
    frame();
    expect([p.playing, p.now, video.currentTime, queued()]).toEqual([false, 1, 1, 0]);
  });

  it('a refused start undoes the playing, an aborted one does not', async () => {
    for (const [name, playing] of [
      ['NotAllowedError', false],
      ['AbortError', true],
    ] as const) {
      const { p, video } = await player();
      video.refusal = { name };
      p.play();
      await Promise.resolve();
      await Promise.resolve();
      expect(p.playing, name).toBe(playing);
    }
  });

  it('a new speed restarts the sound where it is, and the picture there', async () => {
    const { p, sound, video } = await player();
    p.play();
    sound.clock = 2;
    p.changeSpeed(true);
    expect(p.speed).toBeGreaterThan(1);
    expect(sound.starts.at(-1)).toEqual([2, p.speed]);
    expect([video.currentTime, video.playbackRate]).toEqual([2, p.speed]);
    expect(p.flashText).toBe(`${p.speed}×`);
  });

  it('a jump stays within the in and out points', async () => {
    const { p } = await player();
    p.select({ in: 2, out: 6 });
    p.jump(-5);
    expect(p.now).toBe(2);
    p.jump(5);
    p.jump(5);
    expect(p.now).toBe(6);
    expect(p.flashText).toBe('+5 s');
  });
});
