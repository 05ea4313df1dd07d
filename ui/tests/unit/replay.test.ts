import { describe, expect, it } from 'vitest';
import { breadcrumb, navigation } from '../../src/lib/pages';
import {
  audioFaults,
  bitrateLabel,
  bufferCells,
  bufferFill,
  diskUse,
  recordingCells,
  replayLive,
  replayOn,
  replayStateLabel,
  screenRecordingValue,
  sourceLabel,
  videoLabel,
} from '../../src/lib/replay';
import type { EngineStatus, ReplayState } from '../../src/lib/types';
import { replayState as replay } from '../backend-records.mjs';

const withStatus = (status: EngineStatus, extra: Partial<ReplayState> = {}) => replay({ status, ...extra });
const on = { replayEnabled: true, bufferSeconds: 90 };

describe('replay meter', () => {
  it('fills 30 of 60 cells for 45 s of a 90 s buffer, and none while not live', () => {
    const r = withStatus({ bufferedSeconds: 45, replay: true });
    expect(replayLive(on, r)).toBe(true);
    expect(bufferFill(r, on)).toBe(50);
    expect(bufferCells(true, bufferFill(r, on))).toBe(30);
    expect(bufferCells(false, 50)).toBe(0);
    expect(bufferFill(withStatus({ bufferedSeconds: 500 }), on)).toBe(100);
    expect(bufferFill(replay(), { bufferSeconds: 0 })).toBe(0);
  });

  it('is live only when enabled, active and the buffer runs (no status counts as running)', () => {
    const cases: [object, ReplayState, boolean][] = [
      [on, replay(), true],
      [on, withStatus({ replay: false }), false],
      [on, replay({ state: 'recovering' }), false],
      [{ replayEnabled: false }, replay(), false],
    ];
    for (const [settings, r, live] of cases) expect(replayLive(settings as never, r)).toBe(live);
    expect(replayOn(on, withStatus({ replay: false }))).toBe(true);
    expect(replayOn(null, replay())).toBe(false);
  });

  it('fills (seconds mod 60) + 1 cells of a recording', () => {
    expect(recordingCells(replay({ recording: true, recordingSeconds: 125 }))).toBe(6);
    expect(recordingCells(replay({ recording: true, recordingSeconds: 0 }))).toBe(1);
    expect(recordingCells(replay({ recording: false, recordingSeconds: 125 }))).toBe(0);
  });
});

describe('replay labels', () => {
  it('names the state', () => {
    const off = { replayEnabled: false, bufferSeconds: 90 };
    const cases: [object, Partial<ReplayState>, string][] = [
      [on, { state: 'recovering' }, 'Recovering…'],
      [off, { state: 'recovering' }, 'Recovering…'],
      [on, { state: 'starting' }, 'Starting…'],
      [off, { state: 'starting' }, 'Off'],
      [on, { state: 'error' }, 'Stopped'],
      [on, { state: 'active' }, 'On'],
      [on, { state: 'active', status: { replay: false } }, 'Off'],
      [off, { state: 'disabled' }, 'Off'],
    ];
    for (const [settings, r, label] of cases) expect(replayStateLabel(settings as never, replay(r))).toBe(label);
  });

  it('names the source', () => {
    expect(sourceLabel({ source: 'game', game: 'VALORANT' })).toBe('Game · VALORANT');
    expect(sourceLabel({ source: 'fallback', game: 'Hades' })).toBe('Game · Hades (desktop fallback)');
    expect(sourceLabel({ source: 'waiting', game: '' })).toBe('Waiting for a game');
    expect(sourceLabel({ source: 'desktop', game: '' })).toBe('Desktop');
  });

  it('names the video from the status, else from the setting', () => {
    const video = (w: number, h: number) => videoLabel(withStatus({ width: w, height: h }), { resolution: 'source' });
    expect([video(1920, 1080), video(1280, 800), video(1280, 600), video(3840, 2160)]).toEqual([
      '1080p',
      '720p',
      '1280×600',
      '4K',
    ]);
    expect(videoLabel(replay(), { resolution: 'source' })).toBe('Native');
    expect(videoLabel(replay(), { resolution: '1440p' })).toBe('1440p');
  });

  it('takes the live bitrate first, then the setting, else Auto', () => {
    expect(bitrateLabel(withStatus({ bitrate: 42 }), { bitrateMbps: 20 })).toBe('42 Mbps');
    expect(bitrateLabel(withStatus({ bitrate: 0 }), { bitrateMbps: 20 })).toBe('20 Mbps');
    expect(bitrateLabel(replay(), { bitrateMbps: 0 })).toBe('Auto');
  });

  it('uses the disk from its free share, 0 without a total', () => {
    expect(diskUse({ free: 25, total: 100, drive: '/' })).toBe(75);
    expect(diskUse({ free: 0, total: 0, drive: '' })).toBe(0);
  });
});

describe('main frame rules', () => {
  it('stays on dirty Settings and nudges; goes anywhere else', () => {
    expect(navigation('settings', 'clips', true)).toBe('nudge');
    expect(navigation('settings', 'settings', true)).toBe('go');
    expect(navigation('settings', 'clips', false)).toBe('go');
    expect(navigation('capture', 'clips', true)).toBe('go');
  });

  it('writes the breadcrumb in lower case with dashes', () => {
    expect(breadcrumb('capture')).toBe('instant-replay');
    expect(breadcrumb('shots')).toBe('screen-capture');
  });

  it('times the screen recording from its start', () => {
    const start = 1_700_000_000_000;
    expect(screenRecordingValue('recording', start, start + 65_400)).toBe('1:05');
    // A recorder that gives no start time shows no time yet, not the years since 1970.
    expect(screenRecordingValue('recording', 0, start)).toBe('0:00');
    expect(screenRecordingValue('finishing', start, start + 65_400)).toBe('SAVING');
    expect(screenRecordingValue('countdown', start, start)).toBe('START');
  });
});

describe('audio faults', () => {
  it("gives the engine's sentence per input it hears nothing from, and nothing else", () => {
    const system = 'System audio is not being captured: no sound comes from the sound server';
    const cases: [EngineStatus | null, ReturnType<typeof audioFaults>][] = [
      [null, {}],
      [{}, {}],
      [{ audioFaults: {} }, {}],
      [{ audioFaults: { system } }, { system }],
      [{ audioFaults: { system, mic: 'Mic' } }, { system, mic: 'Mic' }],
      [{ audioFaults: { system: 3, mic: '', app: 'x' } }, {}],
      [{ audioFaults: 'broken' as never }, {}],
    ];
    for (const [status, faults] of cases) expect(audioFaults(replay({ status }))).toEqual(faults);
  });
});
