import { describe, expect, it } from 'vitest';
import { micLabel, micLevel, replayLabel, replayShown } from '../../src/lib/indicators';
import { areaInLayout, elapsedSeconds, finishingText, toRecState } from '../../src/lib/recording';
import { BLOCK_COUNT, blockHideDelay, blockShowDelay, jitter, toToast, toastGlyph, toastLabel, toastLifetime } from '../../src/lib/toast';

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
    expect(toToast({ kind: 'shot', title: 'T', detail: 5, image: 'data:x' })).toEqual({ kind: 'shot', title: 'T', detail: '', image: 'data:x' });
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
    expect(areaInLayout({ x: 150, y: 300, w: 1500, h: 900, full: false }, 1.5)).toEqual({ left: 100, top: 200, width: 1000, height: 600 });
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
