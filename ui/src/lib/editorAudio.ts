// The editor's audio preview: one stem per track played through Web Audio in step with the
// muted video, and the waveform bars of a lane.
import { playableUrl } from './editorMedia';
import type { AudioState } from './types';

export const BUFFER_MODE_LIMIT = 600;
export const CABLE_LEAD = 0.1;
const START_DELAY = 0.02;
const RESEEK_DRIFT = 0.35;
const DRIFT_GAIN = 0.6;
const DRIFT_LIMIT = 0.06;

export type AudioMode = 'buffer' | 'stream';
export const modeFor = (duration: number): AudioMode => (duration <= BUFFER_MODE_LIMIT ? 'buffer' : 'stream');

// The extra lead of a mixer cable; a backend without the mixer counts as no cable.
export function extraLatencyOf(state: AudioState | null | undefined): number {
  const mixer = state?.mixer;
  return mixer && mixer.state === 'on' && mixer.cableActive ? CABLE_LEAD : 0;
}

// The playback rate correction of a streamed lane, or the time to jump to.
export function followStep(
  video: number,
  element: number,
  latency: number,
  rate: number,
): { jump: number } | { rate: number } {
  const target = video + latency * rate;
  const drift = target - element;
  if (Math.abs(drift) > RESEEK_DRIFT) return { jump: target };
  return { rate: rate * (1 + Math.max(-DRIFT_LIMIT, Math.min(DRIFT_LIMIT, drift * DRIFT_GAIN))) };
}

// Where the picture jumps to when it has drifted from the decoded sound, and the lead that jump
// is aimed ahead by; null to leave it. It is never sped up or slowed down to catch up: WebKitGTK
// freezes a playing video whose rate is changed, and its time then reads 0. A drift over
// PICTURE_DRIFT jumps at once. A smaller one over PICTURE_TRIM jumps once TRIM_SECONDS have passed
// since the last landing, aimed ahead by what the player takes to land a jump: the drift left
// after the last one adds to that lead.
export const PICTURE_DRIFT = 0.25;
export const PICTURE_TRIM = 0.04;
export const TRIM_SECONDS = 2;
export function pictureJump(
  video: number,
  position: number,
  sinceLanding: number,
  lead: number,
): { to: number; lead: number } | null {
  const drift = Math.abs(position - video);
  if (drift > PICTURE_DRIFT) return { to: position + lead, lead };
  if (drift <= PICTURE_TRIM || sinceLanding < TRIM_SECONDS) return null;
  const aimed = Math.max(0, Math.min(PICTURE_DRIFT, lead + position - video));
  return { to: position + aimed, lead: aimed };
}

interface Lane {
  url: string;
  gain: GainNode;
  buffer?: AudioBuffer;
  source?: AudioBufferSourceNode;
  element?: HTMLAudioElement;
}

export interface AudioDeps {
  context: () => AudioContext;
  fetchBytes: (url: string) => Promise<ArrayBuffer>;
  makeElement: () => HTMLAudioElement;
  playable: (url: string) => string;
}

const browserDeps: AudioDeps = {
  context: () => new AudioContext({ sampleRate: 32000, latencyHint: 'interactive' }),
  fetchBytes: async (url) => {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.arrayBuffer();
  },
  makeElement: () => new Audio(),
  playable: playableUrl,
};

export class AudioEngine {
  mode: AudioMode = 'buffer';
  ready = false;
  running = false;
  extraLatency = 0;
  private ctx: AudioContext;
  private master: GainNode;
  private lanes: Lane[] = [];
  private generation = 0;
  private anchorPosition = 0;
  private anchorTime = 0;
  private rate = 1;

  constructor(
    audioState: () => Promise<AudioState | null>,
    private deps: AudioDeps = browserDeps,
  ) {
    this.ctx = deps.context();
    this.master = this.ctx.createGain();
    const limiter = this.ctx.createDynamicsCompressor();
    limiter.threshold.value = -1;
    limiter.knee.value = 0;
    limiter.ratio.value = 20;
    limiter.attack.value = 0.003;
    limiter.release.value = 0.1;
    this.master.connect(limiter).connect(this.ctx.destination);
    audioState().then(
      (state) => (this.extraLatency = extraLatencyOf(state)),
      () => {},
    );
  }

  get context(): AudioContext {
    return this.ctx;
  }

  load(urls: string[], duration: number, onReady: () => void): void {
    this.unload();
    const generation = this.generation;
    this.mode = modeFor(duration);
    this.lanes = urls.map((url) => {
      const gain = this.ctx.createGain();
      gain.connect(this.master);
      return { url, gain };
    });
    if (this.mode === 'stream') {
      for (const lane of this.lanes) {
        if (!lane.url) continue;
        const element = this.deps.makeElement();
        element.preload = 'auto';
        element.crossOrigin = 'anonymous';
        element.preservesPitch = true;
        this.ctx.createMediaElementSource(element).connect(lane.gain);
        lane.element = element;
        element.src = this.deps.playable(lane.url);
      }
      this.ready = true;
      onReady();
      return;
    }
    const lanes = this.lanes;
    const decodes = lanes.map(async (lane) => {
      if (!lane.url) return;
      try {
        const bytes = await this.deps.fetchBytes(lane.url);
        const buffer = await this.ctx.decodeAudioData(bytes);
        if (generation === this.generation) lane.buffer = buffer;
      } catch {
        // That lane stays silent; the others play.
      }
    });
    void Promise.all(decodes).then(() => {
      if (generation !== this.generation) return;
      this.ready = true;
      onReady();
    });
  }

  unload(): void {
    this.generation += 1;
    this.stop();
    for (const lane of this.lanes) {
      lane.gain.disconnect();
      if (lane.element) {
        lane.element.pause();
        lane.element.removeAttribute('src');
        lane.element.load();
      }
    }
    this.lanes = [];
    this.ready = false;
  }

  setGains(master: number, gains: number[]): void {
    this.master.gain.value = master;
    this.lanes.forEach((lane, i) => (lane.gain.gain.value = gains[i] ?? 0));
  }

  latency(): number {
    const ctx = this.ctx as AudioContext & { outputLatency?: number };
    const output = ctx.outputLatency;
    const base = output && Number.isFinite(output) ? output : ctx.baseLatency || 0;
    return base + this.extraLatency;
  }

  position(): number {
    return this.running
      ? this.anchorPosition + (this.ctx.currentTime - this.anchorTime) * this.rate
      : this.anchorPosition;
  }

  get decoded(): boolean {
    return this.mode === 'buffer';
  }

  start(p: number, r: number): void {
    this.stop();
    this.rate = r;
    this.anchorPosition = p;
    const lead = this.latency() * r;
    if (this.ctx.state !== 'running') void this.ctx.resume().catch(() => {});
    if (this.mode === 'buffer') {
      this.anchorTime = this.ctx.currentTime + START_DELAY;
      for (const lane of this.lanes) {
        if (!lane.buffer || lane.buffer.duration <= p) continue;
        const source = this.ctx.createBufferSource();
        source.buffer = lane.buffer;
        source.playbackRate.value = r;
        source.connect(lane.gain);
        source.start(this.anchorTime, Math.max(0, p + lead));
        lane.source = source;
      }
    } else {
      for (const lane of this.lanes) {
        if (!lane.element) continue;
        lane.element.currentTime = p + lead;
        lane.element.playbackRate = r;
        void lane.element.play().catch(() => {});
      }
    }
    this.running = true;
  }

  stop(): void {
    if (this.mode === 'buffer' && this.running) this.anchorPosition = this.position();
    for (const lane of this.lanes) {
      if (lane.source) {
        try {
          lane.source.stop();
        } catch {
          // Never started: nothing to stop.
        }
        lane.source.disconnect();
        lane.source = undefined;
      }
      lane.element?.pause();
    }
    this.running = false;
  }

  follow(video: number, r: number): void {
    const lead = this.latency();
    for (const lane of this.lanes) {
      const element = lane.element;
      if (!element || element.seeking) continue;
      const step = followStep(video, element.currentTime, lead, r);
      if ('jump' in step) element.currentTime = step.jump;
      else element.playbackRate = step.rate;
    }
  }

  suspend(): void {
    void this.ctx.suspend().catch(() => {});
  }

  resume(): void {
    void this.ctx.resume().catch(() => {});
  }

  close(): void {
    this.unload();
    void this.ctx.close().catch(() => {});
  }
}

export interface Bar {
  x: number;
  width: number;
  height: number;
  value: number;
  bright: boolean;
}

// The bars of a lane width × height, in and out as percentages of the width.
export function waveformBars(peaks: number[], width: number, height: number, inPct: number, outPct: number): Bar[] {
  const count = peaks.length;
  if (!count || width <= 0) return [];
  const bars = Math.min(count, Math.floor(width / 3));
  const out: Bar[] = [];
  for (let i = 0; i < bars; i++) {
    const from = Math.floor((i * count) / bars);
    const to = Math.floor(((i + 1) * count) / bars);
    let value = 0;
    for (let k = from; k < to; k++) value = Math.max(value, peaks[k] ?? 0);
    const x = (i / bars) * width;
    const pct = (x / width) * 100;
    out.push({
      x,
      width: Math.max(1.5, width / bars - 1.2),
      height: Math.max(1.5, value * (height - 6)),
      value,
      bright: pct >= inPct && pct <= outPct,
    });
  }
  return out;
}
