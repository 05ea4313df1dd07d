import { describe, expect, it } from 'vitest';
import {
  addableDevice,
  addableEntry,
  ageText,
  buildLanes,
  clipVoicePill,
  dbToFader,
  eqCurve,
  eqWithBand,
  eqWithPreset,
  faderToDb,
  isCableName,
  laneMeter,
  deviceIcon,
  peakToMeter,
  pickerOptions,
  shortName,
  takeLevels,
  toggledSounds,
  type LaneInputs,
  type MeterSource,
} from '../../src/lib/audio';
import type { MixerConfig, MixerState } from '../../src/lib/types';
import { mixerChannel } from '../backend-records.mjs';
import {
  autofill,
  channelOptions,
  meterPercent,
  meterText,
  needsReconnect,
  vbCableIn,
  vbCableOut,
  voiceDevices,
} from '../../src/lib/voicestudio';

const FLAT =
  'M0 84 C 25 84, 25 84, 50 84 C 100 84, 100 84, 150 84 C 200 84, 200 84, 250 84 C 300 84, 300 84, 350 84 C 400 84, 400 84, 450 84 C 500 84, 500 84, 550 84 L 600 84';

describe('scales', () => {
  it.each([
    ['peak 0.001', () => peakToMeter(0.001), 0],
    ['peak 0.5', () => Math.round(peakToMeter(0.5) * 100) / 100, 88.85],
    ['peak 1', () => peakToMeter(1), 100],
    ['+6 dB to fader', () => dbToFader(6), 200],
    ['0 dB to fader', () => dbToFader(0), 100],
    ['fader 200', () => faderToDb(200), 6],
    ['fader 0', () => faderToDb(0), -24],
    ['fader 50', () => faderToDb(50), -6.0],
    ['fader 1', () => faderToDb(1), -24],
    ['meter of -100.5 dB', () => meterPercent(-100.5), 0],
    ['meter of -30 dB', () => meterPercent(-30), 50],
    ['-100.5 dB', () => meterText(-100.5), '−∞ dBFS'],
    ['missing level', () => meterText(null), '−∞ dBFS'],
    ['-12.34 dB', () => meterText(-12.34), '-12.3 dBFS'],
    ["Flat's curve", () => eqCurve([0, 0, 0, 0, 0, 0]), FLAT],
    ['curve of an equaliser that is off', () => eqCurve([6, 4, 1, 0, 0, 0], false), FLAT],
    ['12 dB in the first band', () => eqCurve([12, 0, 0, 0, 0, 0]).slice(0, 29), 'M0 14 C 25 14, 25 14, 50 14 C'],
    ['59 s', () => ageText(59_000, 0), '59 s ago'],
    ['60 s', () => ageText(60_000, 0), '1 min ago'],
    ['3,600 s', () => ageText(3_600_000, 0), '1 h ago'],
    ['a stamp in the future', () => ageText(0, 5_000), '0 s ago'],
  ])('%s', (_, value, expected) => {
    expect(value()).toEqual(expected);
  });
});

describe('device rules', () => {
  it('tells cables, short names and icons by name', () => {
    expect(['CABLE Input (VB-Audio Virtual Cable)', 'VoiceMeeter Aux', 'Speakers'].map(isCableName)).toEqual([
      true,
      true,
      false,
    ]);
    expect(shortName('Speakers (Realtek Audio)')).toBe('Speakers');
    expect(shortName('HDMI')).toBe('HDMI');
    expect(['Arctis Nova 7', 'USB Headset', 'Speakers'].map(deviceIcon)).toEqual([
      'headphones',
      'headphones',
      'speaker',
    ]);
  });

  const config = (devices: string[], speakers = 'a'): MixerConfig =>
    ({
      enabled: true,
      view: 'mixer',
      pcVolume: 100,
      pcMuted: false,
      speakers: mixerChannel(speakers),
      devices: devices.map((id) => mixerChannel(id)),
      cableMode: true,
      restoreDevice: '',
      clipVoice: {} as MixerConfig['clipVoice'],
      migrated: true,
    }) as MixerConfig;
  const choices = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, name: id.toUpperCase() }));

  it('offers a lane its own device and the free ones, with a gone device first', () => {
    expect(pickerOptions(choices, 'b', config(['b', 'c'])).map((o) => o.value)).toEqual(['b', 'd', 'e']);
    expect(pickerOptions(choices, 'z', config(['z'])).map((o) => o.label)).toEqual([
      'Disconnected device',
      'B',
      'C',
      'D',
      'E',
    ]);
  });

  it('adds no fourth device and skips the default output', () => {
    expect(addableDevice(config(['b', 'c', 'd']), choices, '')).toBeNull();
    expect(addableDevice(config([]), choices, 'b')?.id).toBe('c');
    expect(addableDevice(config(['b', 'c']), choices.slice(0, 3), '')).toBeNull();
  });

  it('builds the speakers lane from the Windows volume without the cable', () => {
    const mixer = {
      state: 'off',
      cable: null,
      cableActive: false,
      defaultId: 'a',
      windowsVolume: 40,
      windowsMuted: true,
      outputs: [],
    } as unknown as MixerState;
    const inputs: LaneInputs = {
      config: config([]),
      mixer,
      voice: { outputDb: 6, inputDb: 0, preset: 'warm' },
      voiceActive: false,
      speakers: choices,
      microphones: [],
      outputs: [{ id: 'a', name: 'Speakers (Realtek)' }],
    };
    const lanes = buildLanes(inputs);
    expect(lanes.map((l) => l.key)).toEqual(['mic', 'pc', 'spk', 'call']);
    const spk = lanes[2];
    expect([spk.name, spk.volume, spk.max, spk.muted, spk.buttonDisabled, spk.buttonTitle, spk.eq]).toEqual([
      'Speakers',
      40,
      100,
      true,
      true,
      'Needs the PC sound cable',
      null,
    ]);
    expect(lanes[3].volume).toBe(200);
    expect(lanes[3].warning).toBe('Set up in Effects');
  });

  it('reads each meter from its own source', () => {
    const levels = { pc: 0, peaks: { old: 1 } };
    takeLevels(levels, { pcPeak: 0.5, outputs: [{ id: 'hp', peak: 1 }] });
    expect(levels).toEqual({ pc: 0.5, peaks: { hp: 1 } });
    const meters = () => ({ inputDb: -27, outputDb: null });
    expect(
      (
        [
          { kind: 'pc' },
          { kind: 'output', id: 'hp' },
          { kind: 'output', id: 'gone' },
          { kind: 'voice', level: 'inputDb' },
          { kind: 'voice', level: 'outputDb' },
          { kind: 'none' },
        ] as MeterSource[]
      ).map((source) => laneMeter(source, levels, meters)),
    ).toEqual([peakToMeter(0.5), 100, 0, 50, 0, 0]);
  });
});

describe('equaliser and lists', () => {
  it('takes a preset whole and turns a band move into Custom', () => {
    const warm = eqWithPreset('bass');
    expect(warm).toEqual({ on: true, preset: 'bass', gains: [6, 4, 1, 0, 0, 0] });
    expect(eqWithBand({ ...warm, on: false }, 5, -3)).toEqual({
      on: false,
      preset: 'custom',
      gains: [6, 4, 1, 0, 0, -3],
    });
  });

  it('keeps one reply sound chosen and stores [] for all', () => {
    const files = ['a.ogg', 'b.wav'];
    expect(toggledSounds(['a.ogg'], files, 'a.ogg')).toBeNull();
    expect(toggledSounds(['a.ogg'], files, 'b.wav')).toEqual([]);
    expect(toggledSounds([], files, 'b.wav')).toEqual(['a.ogg']);
  });

  it('refuses an entry of spaces and one past the limit', () => {
    expect(addableEntry(['x'], '   ', 8)).toBeNull();
    expect(addableEntry(Array(8).fill('x'), 'ninth', 8)).toBeNull();
    expect(addableEntry(['x'], '  clip that ', 8)).toBe('clip that');
  });

  it('counts replies being prepared in the pill', () => {
    expect(clipVoicePill('listening', 1)).toBe('Listening · preparing 1 reply');
    expect(clipVoicePill('paused', 3)).toBe('Paused · Replay is off · preparing 3 replies');
    expect(clipVoicePill('error', 0)).toBe('Problem');
  });
});

describe('Voice Studio devices', () => {
  const devices = voiceDevices({
    inputs: [
      { id: 'mic-usb', name: 'USB Mic', isDefault: false, channels: 2 },
      { id: 'mic-def', name: 'Built-in Mic', isDefault: true, channels: 1 },
      { id: 'cab-in', name: 'CABLE Output (VB-Audio Virtual Cable)', isCable: true },
    ],
    outputs: [
      { id: 'cab16', name: 'CABLE In 16ch (VB-Audio Virtual Cable)', isCable: true },
      { id: 'cab-out', name: 'CABLE Input (VB-Audio Virtual Cable)', isCable: true },
      { id: 'hp', name: 'Headphones (USB)' },
    ],
  });

  it('finds the cable pair and fills only the empty fields', () => {
    expect(vbCableOut(devices)?.id).toBe('cab-out');
    expect(vbCableIn(devices)?.id).toBe('cab-in');
    expect(
      autofill({ inputDevice: '', outputDevice: '', recordingDevice: 'kept', monitorDevice: '' }, devices),
    ).toEqual({
      inputDevice: 'mic-def',
      outputDevice: 'cab-out',
      monitorDevice: 'hp',
    });
    expect(
      autofill({ inputDevice: 'x', outputDevice: 'y', recordingDevice: 'z', monitorDevice: 'w' }, devices),
    ).toBeNull();
  });

  it('asks to reconnect only when a stored cable id is gone and the worker is off', () => {
    expect(needsReconnect({ outputDevice: 'old', recordingDevice: 'cab-in' }, devices, false)).toBe(true);
    expect(needsReconnect({ outputDevice: 'old', recordingDevice: 'cab-in' }, devices, true)).toBe(false);
    expect(needsReconnect({ outputDevice: 'cab-out', recordingDevice: 'cab-in' }, devices, false)).toBe(false);
    expect(needsReconnect({ outputDevice: '', recordingDevice: '' }, devices, false)).toBe(false);
  });

  it('offers one entry per channel and the average', () => {
    expect(channelOptions(2).map((o) => [o.value, o.label])).toEqual([
      [0, 'Channel 1'],
      [1, 'Channel 2'],
      [-1, 'Average all channels'],
    ]);
    expect(channelOptions(0)).toHaveLength(2);
  });
});
