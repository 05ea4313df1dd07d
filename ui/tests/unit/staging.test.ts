import { describe, expect, it } from 'vitest';
import {
  asksToSaveFirst,
  BUFFER_LENGTHS,
  BUFFER_LIMITS,
  changedKeys,
  codecHint,
  codecOptions,
  deviceOptions,
  endpointHost,
  isDirty,
  mixerHint,
  monitorOptions,
  releaseNotes,
  restartsCapture,
  takenHotkeys,
  updateButton,
  updateDetail,
  updateHint,
  updateProgress,
  updateSize,
  updateTitle,
} from '../../src/lib/staging';
import type { Settings, UpdateStatus } from '../../src/lib/types';
import { updateStatus as status } from '../backend-records.mjs';

const stored = {
  replayEnabled: true,
  bufferSeconds: 120,
  micVolume: 100,
  outputDir: '/v',
  keyRemaps: [{ from: 20, to: 27, enabled: true }],
  audio: { enabled: false },
  hotkeySave: 'Ctrl+Shift+F10',
  hotkeyToggle: 'Ctrl+Shift+F9',
  hotkeyLauncher: 'Alt+Q',
} as unknown as Settings;
const staged = (extra: object) => ({ ...structuredClone(stored), ...extra }) as Settings;
const active = { state: 'active' } as const;

describe('staged settings', () => {
  it('compares every key but those other pages own, deeply', () => {
    expect(changedKeys(staged({}), stored)).toEqual([]);
    expect(changedKeys(staged({ bufferSeconds: 300, keyRemaps: [], audio: { enabled: true } }), stored)).toEqual([
      'bufferSeconds',
    ]);
    expect(changedKeys(staged({ keyRemaps: [{ from: 20, to: 27, enabled: true }] }), stored)).toEqual([]);
  });

  it('is dirty by a changed key or by the autostart flag alone', () => {
    expect(isDirty([], true, false)).toBe(true);
    expect(isDirty(['bufferSeconds'], false, false)).toBe(true);
    expect(isDirty([], false, false)).toBe(false);
  });

  it('restarts capture for capture keys that are not live, unless capture is off', () => {
    expect(restartsCapture(active, ['bufferSeconds'])).toBe(true);
    expect(restartsCapture(active, ['micVolume', 'outputDir'])).toBe(false);
    expect(restartsCapture(active, ['showToasts'])).toBe(false);
    expect(restartsCapture({ state: 'disabled' }, ['bufferSeconds'])).toBe(false);
  });

  it('asks to save first from 10 buffered seconds with replay enabled', () => {
    expect(asksToSaveFirst(true, 12, true)).toBe(true);
    expect(asksToSaveFirst(true, 10, true)).toBe(true);
    expect(asksToSaveFirst(true, 9, true)).toBe(false);
    expect(asksToSaveFirst(true, 12, false)).toBe(false);
    expect(asksToSaveFirst(false, 12, true)).toBe(false);
  });

  it('keeps a field from the other actions’ hotkeys only', () => {
    expect(takenHotkeys(stored, 'hotkeySave')).toEqual(expect.arrayContaining(['Ctrl+Shift+F9', 'Alt+Q']));
    expect(takenHotkeys(stored, 'hotkeySave')).not.toContain('Ctrl+Shift+F10');
  });
});

describe('settings choices', () => {
  it('labels buffer lengths and limits', () => {
    expect(BUFFER_LENGTHS.map((o) => o.label)).toEqual([
      '15 sec',
      '30 sec',
      '1 min',
      '2 min',
      '5 min',
      '10 min',
      '15 min',
      '20 min',
    ]);
    expect(BUFFER_LIMITS.map((o) => o.label)).toEqual([
      'Duration only',
      '250 MB',
      '500 MB',
      '1 GB',
      '2 GB',
      '5 GB',
      '10 GB',
    ]);
  });

  it('disables codecs the encoders lack once capabilities are known', () => {
    expect(codecOptions({ codecs: ['h264'] })).toEqual([
      { value: 'h264', label: 'H.264', disabled: false },
      { value: 'hevc', label: 'HEVC · unavailable', disabled: true },
      { value: 'av1', label: 'AV1 · unavailable', disabled: true },
    ]);
    expect(codecOptions(null).every((o) => !o.disabled)).toBe(true);
    expect(codecHint(null)).toBe('Detecting encoders…');
    expect(codecHint({ adapter: 'llvmpipe', vendor: '' })).toBe('llvmpipe · software');
    expect(codecHint({ adapter: 'RTX 4070', vendor: 'nvenc' })).toBe('RTX 4070 · NVENC');
  });

  it('lists monitors and devices', () => {
    expect(monitorOptions({})).toEqual([{ value: 0, label: 'Monitor 1' }]);
    expect(monitorOptions({ monitors: [{ index: 1, width: 2560, height: 1440 }] })).toEqual([
      { value: 1, label: 'Monitor 2 · 2560×1440' },
    ]);
    expect(deviceOptions([{ id: 'sink', name: 'Speakers' }])).toEqual([
      { value: '', label: 'Default · system' },
      { value: 'sink', label: 'Speakers' },
    ]);
  });

  it('says how many extra devices the mixer plays on', () => {
    expect(mixerHint({ enabled: true, devices: [{}] })).toBe('Audio mixer is on · 1 extra device');
    expect(mixerHint({ enabled: true, devices: [{}, {}] })).toBe('Audio mixer is on · 2 extra devices');
    expect(mixerHint({ enabled: false })).toBe('Headphones and speakers at the same time, EQ and up to 200%');
  });
});

describe('update block', () => {
  it('names the endpoint host in the hint', () => {
    expect(endpointHost('https://updates.example.net:8443/quenda/')).toBe('updates.example.net');
    expect(updateHint('http://127.0.0.1:9000/')).toBe(
      'Looks at 127.0.0.1 every 6 hours. Nothing installs until you say so.',
    );
  });

  it('titles, details and buttons by state', () => {
    const cases: [Partial<UpdateStatus>, boolean, string, string, string, boolean][] = [
      [
        { state: 'ready' },
        false,
        'Quenda 1.3.0 is ready',
        'Quenda closes, updates and reopens in a few seconds.',
        'Restart to update',
        false,
      ],
      [
        { state: 'ready' },
        true,
        'Quenda 1.3.0 is ready',
        'Finish your recording first, then restart.',
        'Restart to update',
        true,
      ],
      [
        { state: 'ready', canInstall: false },
        false,
        'Quenda 1.3.0 is ready',
        'Quenda closes, updates and reopens in a few seconds.',
        'Restart to update',
        true,
      ],
      [
        { state: 'downloading', downloadBytes: 3 * 1024 ** 3, doneBytes: 512 * 1024 },
        false,
        'Downloading Quenda 1.3.0',
        '1 MB of 3.0 GB',
        'Check for updates',
        true,
      ],
      [
        { state: 'available', downloadBytes: 5 * 1024 ** 2 },
        false,
        'Quenda 1.3.0 is available',
        'Only the changed files: 5 MB',
        'Download update',
        false,
      ],
      [
        { state: 'checking' },
        false,
        'Checking for updates',
        'Every update is signed and verified before it installs.',
        'Check for updates',
        true,
      ],
      [{ state: 'current' }, false, "You're up to date", 'Version 1.2.1 is the latest', 'Check for updates', false],
      [{ state: 'error', message: 'No network' }, false, 'Updates', 'No network', 'Check for updates', false],
    ];
    for (const [extra, recording, title, detail, label, disabled] of cases) {
      const u = status(extra);
      expect([
        updateTitle(u),
        updateDetail(u, '', recording),
        updateButton(u, recording).label,
        updateButton(u, recording).disabled,
      ]).toEqual([title, detail, label, disabled]);
    }
    expect(updateDetail(status({ state: 'ready', message: 'x' }), "The update isn't downloaded yet.", false)).toBe(
      "The update isn't downloaded yet.",
    );
  });

  it('measures the download', () => {
    expect(updateProgress(status({ downloadBytes: 0, doneBytes: 5 }))).toBe(0);
    expect(updateProgress(status({ downloadBytes: 3, doneBytes: 1 }))).toBe(33);
    expect(updateProgress(status({ downloadBytes: 3, doneBytes: 9 }))).toBe(100);
    expect(updateSize(1536 * 1024 ** 2)).toBe('1.5 GB');
    expect(updateSize(10)).toBe('1 MB');
    expect(
      releaseNotes(status({ state: 'available', notes: ['- Faster saves\n', '* Fixed audio', 'Two\nlines'] })),
    ).toEqual(['Faster saves', 'Fixed audio', 'Two', 'lines']);
    expect(releaseNotes(status({ state: 'current', notes: ['x'] }))).toEqual([]);
  });
});
