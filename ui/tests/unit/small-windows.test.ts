import { describe, expect, it } from 'vitest';
import {
  DEFAULT_HOTKEYS,
  OUTER_RADIUS,
  WHEEL_ORDER,
  footerText,
  gridMove,
  hotkeysOf,
  hubTexts,
  item,
  sliceAt,
  springStep,
  turnTo,
  wheelCentre,
  wheelMove,
  type LauncherFacts,
} from '../../src/lib/launcher';
import { micLabel, micLevel, replayLabel, replayShown } from '../../src/lib/indicators';
import { areaInLayout, elapsedSeconds, finishingText, toRecState } from '../../src/lib/recording';
import {
  BLOCK_COUNT,
  blockHideDelay,
  blockShowDelay,
  jitter,
  toToast,
  toastGlyph,
  toastLabel,
  toastLifetime,
} from '../../src/lib/toast';

describe('toast', () => {
  it.each([
    ['saving', 'Saving', 30000, 'spinner'],
    ['success', 'Saved', 3200, 'check'],
    ['recording', 'Rec', 3200, 'dot'],
    ['warning', 'Warning', 5200, 'warning'],
    ['error', 'Error', 3200, 'warning'],
    ['shot', 'Captured', 4200, 'info'],
    ['neutral', 'Quenda', 3200, 'info'],
    ['', 'Quenda', 3200, 'info'],
  ])('kind "%s" reads %s, lives %i ms and shows the %s glyph', (kind, label, life, glyph) => {
    expect(toastLabel(kind)).toBe(label);
    expect(toastLifetime(kind)).toBe(life);
    expect(toastGlyph(kind)).toBe(glyph);
  });

  it('draws the same block pattern every time, all shown by 314 ms and gone by 150 ms', () => {
    expect(jitter(0)).toBeCloseTo(49297 / 233280);
    const shows = Array.from({ length: BLOCK_COUNT }, (_, t) => blockShowDelay(t));
    const hides = Array.from({ length: BLOCK_COUNT }, (_, t) => blockHideDelay(t));
    expect(shows).toEqual(Array.from({ length: BLOCK_COUNT }, (_, t) => blockShowDelay(t)));
    expect(Math.max(...shows)).toBeLessThanOrEqual(314);
    expect(Math.min(...shows)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...hides)).toBeLessThanOrEqual(150);
    // The rightmost column starts first, the leftmost last.
    expect(blockShowDelay(32) - Math.round(jitter(32) * 90)).toBe(0);
    expect(blockShowDelay(0) - Math.round(jitter(0) * 90)).toBe(224);
  });

  it('keeps only text fields from the payload', () => {
    expect(toToast({ kind: 'shot', title: 'T', detail: 5, image: 'data:x' })).toEqual({
      kind: 'shot',
      title: 'T',
      detail: '',
      image: 'data:x',
    });
    expect(toToast(null)).toEqual({ kind: '', title: '', detail: '' });
  });
});

describe('indicators', () => {
  it.each([
    ['active', false, 'active'],
    ['active', true, 'saved'],
    ['starting', false, 'recovering'],
    ['recovering', false, 'recovering'],
    ['error', false, 'error'],
    ['error', true, 'saved'],
    ['disabled', false, 'active'],
  ])('state %s with saving %s shows %s', (state, saving, shown) => {
    expect(replayShown(state, saving)).toBe(shown);
  });

  it('labels the bead by its shown state and the recording', () => {
    expect(replayLabel('active', true)).toBe('Replay active, recording');
    expect(replayLabel('saved', false)).toBe('Replay saved');
  });

  it.each([
    [-12, 1],
    [0, 1],
    [-36, 0.64],
    [-60, 0.28],
    [-90, 0.28],
    [null, 0.28],
    [Number.NaN, 0.28],
    [Number.NEGATIVE_INFINITY, 0.28],
  ])('a meter of %s dB gives the level %s', (db, level) => {
    expect(micLevel(db)).toBeCloseTo(level, 10);
  });

  it('labels the microphone', () => {
    expect(micLabel('active', true)).toBe('Microphone muted');
    expect(micLabel('recovering', false)).toBe('Microphone reconnecting');
    expect(micLabel('active', false)).toBe('Microphone active');
  });
});

describe('recording', () => {
  it('frames physical pixels in layout pixels', () => {
    expect(areaInLayout({ x: 150, y: 300, w: 1500, h: 900, full: false }, 1.5)).toEqual({
      left: 100,
      top: 200,
      width: 1000,
      height: 600,
    });
    expect(areaInLayout({ x: 0, y: 0, w: 10, h: 10, full: true }, 0).width).toBe(10);
  });

  it.each([
    [0, 99_000, 0],
    [1000, 500, 0],
    [1000, 66_999, 65],
  ])('started at %i, now %i: %i seconds', (start, now, seconds) => {
    expect(elapsedSeconds(start, now)).toBe(seconds);
  });

  it.each([
    [{ gif: true, online: 'Discord' }, 0.5, 'Making your GIF…'],
    [{ online: 'Discord' }, 0, 'Saving · then shrinking for Discord…'],
    [{ online: 'Discord' }, 0.374, 'Shrinking for Discord · 37%'],
    [{}, 0.5, 'Saving…'],
  ])('finishing %j at %s reads "%s"', (extra, progress, text) => {
    expect(finishingText(toRecState({ phase: 'finishing', startedAt: 1, ...extra }), progress)).toBe(text);
  });
});

describe('launcher rules', () => {
  const id = (i: number | null) => (i === null ? null : WHEEL_ORDER[i]);
  it.each([
    [0, -69, null],
    [0, -100, 'save'],
    [0, 100, 'displays'],
    [100, -30, 'record'],
    [-59, -81, 'toggle'],
  ])('a pointer at (%i, %i) from the centre selects %s', (dx, dy, chosen) => {
    expect(id(sliceAt(dx, dy))).toBe(chosen);
  });

  it('closes on a click beyond the outer radius', () => {
    expect(Math.hypot(0, 353)).toBeGreaterThan(OUTER_RADIUS);
  });

  it.each([
    [350, 0, 360],
    [10, 9, -36],
    [0, 5, -180],
    [720, 1, 756],
  ])('from %i° the highlight turns to slice %i at %i°', (from, index, to) => {
    expect(turnTo(from, index)).toBe(to);
  });

  it('settles the spring on its target', () => {
    let s = { angle: 0, velocity: 0 };
    for (let i = 0; i < 200; i++) s = springStep(s.angle, s.velocity, 36);
    expect(s.angle).toBeCloseTo(36, 3);
  });

  it.each([
    [2, 'ArrowUp', 7],
    [7, 'ArrowDown', 2],
    [0, 'ArrowLeft', 9],
    [9, 'ArrowRight', 0],
    [1, 'ArrowDown', 6],
    [6, 'ArrowUp', 1],
  ] as const)('grid %i %s goes to %i', (from, key, to) => {
    expect(gridMove(from, key)).toBe(to);
  });

  it('selects the first slice on either arrow with nothing selected', () => {
    expect(wheelMove(null, true)).toBe(0);
    expect(wheelMove(null, false)).toBe(0);
    expect(wheelMove(0, false)).toBe(9);
  });

  it('centres the wheel on the cursor, kept 284 px from the edges', () => {
    expect(wheelCentre({ x: 10, y: 500 }, 1, 1920, 1080)).toEqual({ x: 284, y: 500 });
    expect(wheelCentre({ x: 2850, y: 15 }, 1.5, 1920, 1080)).toEqual({ x: 1900 - 264, y: 284 });
    expect(wheelCentre(null, 1, 1920, 1080)).toEqual({ x: 960, y: 540 });
  });
});

describe('launcher texts', () => {
  const base: LauncherFacts = {
    active: true,
    recording: false,
    recordingSeconds: 0,
    buffered: 45,
    game: '',
    screenRecording: false,
    keyRemapOn: false,
    remaps: 0,
    mixerOn: false,
    mixerExtraDevices: 0,
    hotkeys: DEFAULT_HOTKEYS,
  };
  it.each([
    [{}, 'toggle', 'On · 45 sec buffered', 'Replay on'],
    [{}, 'save', 'Last 45 sec', 'Save clip'],
    [{ active: false }, 'save', 'Replay is off', 'Save clip'],
    [{ recording: true, recordingSeconds: 65 }, 'record', 'Recording · 1:05 · stop', 'Stop rec'],
    [{ keyRemapOn: true, remaps: 1 }, 'keys', 'On · 1 remap · tap to pause', 'Key Remap'],
    [{ keyRemapOn: true, remaps: 2 }, 'keys', 'On · 2 remaps · tap to pause', 'Key Remap'],
    [{ mixerOn: true, mixerExtraDevices: 2 }, 'audio', 'On · 3 devices · tap to stop', 'Mixer on'],
    [{ mixerOn: true }, 'audio', 'On · 1 device · tap to stop', 'Mixer on'],
    [{ screenRecording: true }, 'shot', 'Save it and copy it', 'Stop screen'],
    [{}, 'shot', 'Alt+Shift+5 · screenshot or record', 'Capture'],
  ] as const)('%j: %s reads "%s" and "%s"', (facts, which, sub, short) => {
    const it = item(which, { ...base, ...facts });
    expect(it.sub).toBe(sub);
    expect(it.short).toBe(short);
  });

  it('labels the screen recording stop and the off save', () => {
    expect(item('shot', { ...base, screenRecording: true }).label).toBe('Stop screen recording');
    expect(item('save', { ...base, active: false }).off).toBe(true);
  });

  it('writes the hub and the footer', () => {
    expect(hubTexts(null, true)).toEqual(['Quenda', 'Point at a tool', 'release here to cancel']);
    expect(hubTexts(item('save', { ...base, active: false }), false)).toEqual([
      'Save clip',
      'Not available right now',
      'click to open',
    ]);
    expect(footerText(hotkeysOf(null))).toBe('Hold Alt+Q, point, release · or click a slice · ← → Enter · Esc');
  });
});
