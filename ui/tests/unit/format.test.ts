import { describe, expect, it } from 'vitest';
import { clock, codecLabel, dateTime, dayLabel, durationWords, resolutionLabel, size } from '../../src/lib/format';

describe('durationWords', () => {
  it.each([
    [59.9, '59 sec'],
    [0, '0 sec'],
    [-5, '0 sec'],
    [60, '1:00'],
    [65.4, '1:05'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [3723, '1:02:03'],
    [Number.NaN, '0 sec'],
  ])('%s s gives %s', (seconds, text) => expect(durationWords(seconds)).toBe(text));
});

describe('clock', () => {
  it.each([
    [0, false, '0:00'],
    [45, false, '0:45'],
    [125.9, false, '2:05'],
    [3700, false, '61:40'],
    [-3, false, '0:00'],
    [1.2345, true, '0:01.234'],
    [90.5, true, '1:30.500'],
    [0.999, true, '0:00.999'],
  ])('%s s (milliseconds %s) gives %s', (seconds, ms, text) => expect(clock(seconds, ms)).toBe(text));
});

describe('size', () => {
  it.each([
    [1024 ** 3, '1.00 GB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
    [1024 ** 3 - 1, '1024 MB'],
    [1024 ** 2, '1 MB'],
    [2.6 * 1024 ** 2, '3 MB'],
    [1024 ** 2 - 1, '1024 KB'],
    [1536, '2 KB'],
    [0, '0 KB'],
  ])('%s bytes gives %s', (bytes, text) => expect(size(bytes)).toBe(text));
});

describe('labels', () => {
  it.each([
    [3840, 2160, '4K'],
    [2560, 1440, '1440p'],
    [1920, 1080, '1080p'],
    [1280, 800, '720p'],
    [1280, 720, '720p'],
    [1280, 600, '1280×600'],
  ])('%s×%s is %s', (w, h, text) => expect(resolutionLabel(w, h)).toBe(text));

  it.each([
    ['h264', 'H.264'],
    ['hevc', 'HEVC'],
    ['av1', 'AV1'],
    ['prores', 'PRORES'],
  ])('codec %s is %s', (codec, text) => expect(codecLabel(codec)).toBe(text));
});

describe('dates', () => {
  const now = new Date(2026, 2, 10, 15, 30);
  const stamp = (d: Date) => d.getTime() / 1000;

  it('names today, yesterday and other days', () => {
    expect(dateTime(stamp(new Date(2026, 2, 10, 9, 5)), now, 'en-GB')).toBe('09:05');
    expect(dateTime(stamp(new Date(2026, 2, 9, 23, 59)), now, 'en-GB')).toBe('Yesterday 23:59');
    expect(dateTime(stamp(new Date(2026, 2, 3, 14, 5)), now, 'en-GB')).toBe('3 Mar 14:05');
  });

  it('gives day labels with the year only for other years', () => {
    expect(dayLabel(stamp(new Date(2026, 2, 10, 0, 1)), now, 'en-US')).toBe('Today');
    expect(dayLabel(stamp(new Date(2026, 2, 9, 12)), now, 'en-US')).toBe('Yesterday');
    expect(dayLabel(stamp(new Date(2026, 2, 3, 12)), now, 'en-US')).toBe('Tue, Mar 3');
    expect(dayLabel(stamp(new Date(2025, 11, 31, 12)), now, 'en-US')).toBe('Wed, Dec 31, 2025');
  });

  it('counts yesterday by the calendar across the turn of a month', () => {
    const first = new Date(2026, 3, 1, 0, 10);
    expect(dayLabel(stamp(new Date(2026, 2, 31, 23, 50)), first, 'en-US')).toBe('Yesterday');
  });
});
