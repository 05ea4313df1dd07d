// The editor's playback: the muted video and the sound of its lanes kept on one clock, the in and
// out points, the speed and volume, and the short texts flashed over the picture.
import { fileUrl } from './backend';
import { clampTo, stepSpeed } from './editor';
import { AudioEngine, pictureJump } from './editorAudio';
import { playableUrl } from './editorMedia';

export interface PlayerDeps {
  // Made at the first use, once a page has been interacted with.
  sound: () => AudioEngine;
  // The gain of each lane, in stem order.
  gains: () => number[];
  frames: { request: (next: () => void) => number; cancel: (id: number) => void };
  millis: () => number;
}

const browserFrames = {
  request: (next: () => void) => requestAnimationFrame(next),
  cancel: (id: number) => cancelAnimationFrame(id),
};

export class EditorPlayer {
  video = $state<HTMLVideoElement>();
  videoUrl = $state('');
  duration = $state(0);
  now = $state(0);
  inPoint = $state(0);
  out = $state(0);
  playing = $state(false);
  speed = $state(1);
  volume = $state(100);
  flashText = $state('');
  flashCount = $state(0);

  private engine: AudioEngine | null = null;
  private audioReady = false;
  private restartPending = false;
  private steering = false;
  // How far ahead the picture's jumps are aimed, and when the last one (or a start) landed.
  private pictureLead = 0;
  private landedAt = 0;
  private frameRequest = 0;
  private readonly deps: PlayerDeps;

  constructor(deps: Partial<PlayerDeps> & Pick<PlayerDeps, 'sound' | 'gains'>) {
    this.deps = { frames: browserFrames, millis: () => performance.now(), ...deps };
  }

  private sound(): AudioEngine {
    this.engine ??= this.deps.sound();
    return this.engine;
  }

  flash(text: string) {
    this.flashText = text;
    this.flashCount += 1;
  }

  updateGains() {
    this.engine?.setGains(this.volume / 100, this.deps.gains());
  }

  // A clip of this length, from its start and whole.
  begin(duration: number) {
    this.duration = duration;
    this.now = 0;
    this.inPoint = 0;
    this.out = duration;
  }

  // The stems' sound; current says whether the clip they belong to is still the open one.
  loadSound(urls: string[], current: () => boolean) {
    this.sound().load(urls, this.out, () => {
      if (!current()) return;
      this.audioReady = true;
      this.updateGains();
      if (this.playing && !this.restartPending) this.startAudio();
    });
    this.updateGains();
  }

  unloadSound() {
    this.engine?.unload();
    this.audioReady = false;
  }

  showVideo(file: string | null) {
    if (file) this.videoUrl = playableUrl(fileUrl(file));
  }

  dropVideoSource() {
    // A jump asked of the old source never reports its end.
    this.steering = false;
    if (this.video) {
      this.video.removeAttribute('src');
      this.video.load();
    }
    this.videoUrl = '';
  }

  // No clip open: nothing plays, and the sound's device is let go.
  shut() {
    this.pause();
    this.unloadSound();
    this.engine?.suspend();
    this.dropVideoSource();
    this.duration = 0;
  }

  destroy() {
    this.pause();
    this.engine?.close();
  }

  private startAudio() {
    if (this.playing && this.engine && this.audioReady && this.video)
      this.engine.start(this.video.currentTime, this.speed);
  }

  play() {
    const video = this.video;
    if (!video || !this.duration) return;
    this.engine?.resume();
    if (video.currentTime >= this.out - 0.05 || video.currentTime < this.inPoint) video.currentTime = this.inPoint;
    video.playbackRate = this.speed;
    // WebKitGTK settles a start only once it holds frames ahead, which a busy machine can put off
    // for seconds (and some seeks for good): it counts as started at once, and a refusal undoes
    // it. A pause or a new source before then aborts it, which is no refusal.
    video.play().catch((reason) => {
      if (reason?.name !== 'AbortError' && this.playing && this.video === video) this.pause();
    });
    this.playing = true;
    this.landedAt = this.deps.millis();
    if (video.seeking) this.restartPending = true;
    else this.startAudio();
    this.deps.frames.cancel(this.frameRequest);
    this.frameRequest = this.deps.frames.request(this.frame);
  }

  private readonly frame = () => {
    const video = this.video;
    if (!this.playing || !video) return;
    const e = this.engine;
    if (e && this.audioReady && e.decoded && e.running) {
      this.now = e.position();
      // WebKitGTK reports the seek only some frames after it was asked for: one at a time.
      const sinceLanding = (this.deps.millis() - this.landedAt) / 1000;
      const jump =
        video.seeking || this.steering
          ? null
          : pictureJump(video.currentTime, this.now, sinceLanding, this.pictureLead);
      if (jump) {
        this.steering = true;
        this.pictureLead = jump.lead;
        video.currentTime = Math.min(jump.to, this.duration);
      }
    } else {
      this.now = video.currentTime;
      if (e && e.running && !e.decoded) e.follow(this.now, this.speed);
    }
    if (this.now >= this.out - 0.01) {
      this.pause();
      this.seek(this.inPoint, true);
      return;
    }
    this.frameRequest = this.deps.frames.request(this.frame);
  };

  pause() {
    this.deps.frames.cancel(this.frameRequest);
    this.video?.pause();
    this.engine?.stop();
    this.playing = false;
    this.restartPending = false;
    if (this.video && this.video.getAttribute('src')) this.now = this.video.currentTime;
  }

  togglePlay() {
    if (this.playing) this.pause();
    else this.play();
  }

  // A final seek lands on the frame; a passing one (a drag) may land near it.
  seek(t: number, final: boolean) {
    const to = clampTo(t, 0, this.duration);
    const video = this.video;
    if (video) {
      if (!final && typeof video.fastSeek === 'function') video.fastSeek(to);
      else video.currentTime = to;
    }
    this.now = to;
    if (this.playing) {
      this.engine?.stop();
      this.restartPending = true;
    }
  }

  // A source that replaced a failed one while playing plays on where the sound is.
  onLoadedData() {
    this.seek(Math.max(this.now, 0.001), true);
    if (this.playing && this.video?.paused) void this.video.play().catch(() => {});
  }

  onSeeked() {
    this.steering = false;
    this.landedAt = this.deps.millis();
    if (!this.restartPending) return;
    this.restartPending = false;
    this.startAudio();
  }

  step(frames: number, fps: number) {
    this.pause();
    this.seek(clampTo((this.video?.currentTime ?? this.now) + frames / fps, this.inPoint, this.out), true);
  }

  changeSpeed(up: boolean) {
    this.speed = stepSpeed(this.speed, up);
    const engine = this.engine;
    const video = this.video;
    const restartAt = engine?.running && engine.decoded ? engine.position() : (video?.currentTime ?? this.now);
    if (video) {
      video.playbackRate = this.speed;
      // WebKitGTK's playing video stalls at a new rate until it seeks.
      if (this.playing && !video.seeking) video.currentTime = restartAt;
    }
    if (this.playing && engine?.running) engine.start(restartAt, this.speed);
    this.flash(`${this.speed}×`);
  }

  setVolume(value: number) {
    this.volume = Math.max(0, Math.min(100, value));
    this.updateGains();
    this.flash(`${this.volume}%`);
  }

  jump(seconds: number) {
    this.seek(clampTo(this.now + seconds, this.inPoint, this.out), true);
    this.flash(seconds < 0 ? '−5 s' : '+5 s');
  }

  select(range: { in: number; out: number } | null) {
    if (!range) return;
    this.inPoint = range.in;
    this.out = range.out;
    this.seek(this.inPoint, true);
  }
}
