// The Settings page's staged transaction: what changed, whether it restarts capture, and the
// choices and texts its controls show.
import { codecLabel } from './format';
import type { ReplayState, Settings, UpdateStatus } from './types';
import { WORDS, hardwareEncoder } from './words';

// Settings that other pages own; the staged copy carries them and never compares them.
export const OWNED_ELSEWHERE = new Set([
  'keyRemapEnabled',
  'keyRemaps',
  'shotSave',
  'shotDir',
  'voice',
  'showMicIndicator',
  'captureMode',
  'recFps',
  'recFormat',
  'recSystemAudio',
  'recMic',
  'recCursor',
  'recCountdown',
  'mirror',
  'audio',
]);

export const CAPTURE_KEYS = new Set([
  'replayEnabled',
  'bufferSeconds',
  'maxSizeMb',
  'captureSource',
  'monitorIndex',
  'codec',
  'bitrateMbps',
  'fps',
  'resolution',
  'audioTracks',
  'systemAudio',
  'systemVolume',
  'systemDevice',
  'mic',
  'micVolume',
  'micBoostDb',
  'micDevice',
  'audioCodec',
  'audioBitrate',
  'outputDir',
]);

export const LIVE_KEYS = new Set([
  'replayEnabled',
  'systemAudio',
  'systemVolume',
  'mic',
  'micVolume',
  'micBoostDb',
  'outputDir',
]);

export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  const rb = b as Record<string, unknown>;
  return ka.every((k) => k in rb && sameValue((a as Record<string, unknown>)[k], rb[k]));
}

export function changedKeys(staged: Settings, stored: Settings): string[] {
  const s = staged as unknown as Record<string, unknown>;
  const t = stored as unknown as Record<string, unknown>;
  return Object.keys(s).filter((k) => !OWNED_ELSEWHERE.has(k) && !sameValue(s[k], t[k]));
}

export function isDirty(changed: string[], stagedAutostart: boolean, storedAutostart: boolean): boolean {
  return changed.length > 0 || stagedAutostart !== storedAutostart;
}

export function restartsCapture(replay: Pick<ReplayState, 'state'>, changed: string[]): boolean {
  return replay.state !== 'disabled' && changed.some((k) => CAPTURE_KEYS.has(k) && !LIVE_KEYS.has(k));
}

export const ASK_FROM_SECONDS = 10;
// How long "Settings applied" and the outcome stay.
export const OUTCOME_MS = 2400;

// The "Save your replay first?" sheet: only when the restart would throw away 10 s or more.
export function asksToSaveFirst(restarts: boolean, buffered: number, storedReplayEnabled: boolean): boolean {
  return restarts && buffered >= ASK_FROM_SECONDS && storedReplayEnabled;
}

export interface Option<V> {
  value: V;
  label: string;
  hint?: string;
  disabled?: boolean;
}

const labelled = <V>(values: V[], label: (v: V) => string): Option<V>[] =>
  values.map((value) => ({ value, label: label(value) }));

export const BUFFER_LENGTHS = labelled([15, 30, 60, 120, 300, 600, 900, 1200], (n) =>
  n < 60 ? `${n} sec` : `${n / 60} min`,
);

export const BUFFER_LIMITS = labelled([0, 250, 500, 1000, 2000, 5000, 10000], (n) =>
  n === 0 ? 'Duration only' : n < 1000 ? `${n} MB` : `${n / 1000} GB`,
);

export const BITRATES = labelled([0, 10, 20, 30, 50, 80, 120], (n) => (n === 0 ? 'Auto · adaptive load' : `${n} Mbps`));

export const RESOLUTIONS: Option<string>[] = [
  { value: 'source', label: 'Same as source' },
  { value: '720p', label: '1280 × 720' },
  { value: '1080p', label: '1920 × 1080' },
  { value: '1440p', label: '2560 × 1440' },
  { value: '2160p', label: '3840 × 2160' },
];

export const FRAME_RATES = labelled([30, 60, 120, 144, 240], (n) => String(n));

export const AUDIO_BITRATES = labelled([128, 160, 192, 256, 320], (n) => `${n} kbps`);

export interface Capabilities {
  obsVersion?: string;
  adapter?: string;
  vendor?: string;
  codecs?: string[];
}

export function asCaps(caps: unknown): Capabilities | null {
  return caps && typeof caps === 'object' ? (caps as Capabilities) : null;
}

// With capabilities known, a codec the encoders lack is listed but cannot be chosen.
export function codecOptions(caps: Capabilities | null): Option<string>[] {
  return ['h264', 'hevc', 'av1'].map((codec) => {
    const missing = !!caps && !(caps.codecs ?? []).includes(codec);
    return { value: codec, label: codecLabel(codec) + (missing ? ' · unavailable' : ''), disabled: missing };
  });
}

export function codecHint(caps: Capabilities | null): string {
  if (!caps) return 'Detecting encoders…';
  return `${caps.adapter ?? ''} · ${hardwareEncoder(caps) ? (caps.vendor ?? '').toUpperCase() : 'software'}`;
}

export function engineHint(caps: Capabilities | null): string {
  if (!caps) return 'Capture engine idle';
  return `libobs ${caps.obsVersion ?? ''} · ${caps.adapter ?? ''}`;
}

interface Monitor {
  index: number;
  width: number;
  height: number;
}

interface Device {
  id: string;
  name: string;
}

export interface DeviceLists {
  outputs?: Device[];
  inputs?: Device[];
  monitors?: Monitor[];
}

export function asDevices(devices: unknown): DeviceLists {
  return devices && typeof devices === 'object' ? (devices as DeviceLists) : {};
}

export function monitorOptions(devices: DeviceLists): Option<number>[] {
  const monitors = devices.monitors ?? [];
  if (!monitors.length) return [{ value: 0, label: 'Monitor 1' }];
  return monitors.map((m) => ({ value: m.index, label: `Monitor ${m.index + 1} · ${m.width}×${m.height}` }));
}

export function deviceOptions(devices: Device[] | undefined): Option<string>[] {
  return [{ value: '', label: WORDS.defaultDevice }, ...(devices ?? []).map((d) => ({ value: d.id, label: d.name }))];
}

export function mixerHint(mixer: { enabled?: boolean; devices?: unknown[] } | undefined): string {
  if (!mixer?.enabled) return 'Headphones and speakers at the same time, EQ and up to 200%';
  const n = mixer.devices?.length ?? 0;
  return `Audio mixer is on · ${n} extra ${n === 1 ? 'device' : 'devices'}`;
}

export function diskLine(disk: { free: number; total: number; drive: string }): string {
  const gib = (bytes: number) => Math.round(bytes / 1024 ** 3);
  return `${gib(disk.free)} GB free of ${gib(disk.total)} GB on ${disk.drive}`;
}

// The host the updater asks; the endpoint is fixed when the program is built.
export const UPDATE_ENDPOINT: string = import.meta.env?.VITE_QUENDA_UPDATE_ENDPOINT || 'https://updates.quenda.app/';

export function endpointHost(endpoint: string): string {
  try {
    return new URL(endpoint).hostname;
  } catch {
    return endpoint;
  }
}

export function updateHint(endpoint: string): string {
  return `Looks at ${endpointHost(endpoint)} every 6 hours. Nothing installs until you say so.`;
}

// "1.2 GB" from gibibytes with one decimal, else whole mebibytes (at least 1).
export function updateSize(bytes: number): string {
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1024 ** 2))} MB`;
}

export function updateTitle(u: UpdateStatus): string {
  switch (u.state) {
    case 'ready':
      return `Quenda ${u.latest} is ready`;
    case 'downloading':
      return `Downloading Quenda ${u.latest}`;
    case 'available':
      return `Quenda ${u.latest} is available`;
    case 'checking':
      return 'Checking for updates';
    case 'installing':
      return 'Installing the update';
    case 'current':
      return "You're up to date";
    default:
      return 'Updates';
  }
}

export function updateDetail(u: UpdateStatus, installError: string, recording: boolean): string {
  if (installError) return installError;
  if (u.message) return u.message;
  switch (u.state) {
    case 'ready':
      return recording
        ? 'Finish your recording first, then restart.'
        : 'Quenda closes, updates and reopens in a few seconds.';
    case 'downloading':
      return `${updateSize(u.doneBytes)} of ${updateSize(u.downloadBytes)}`;
    case 'available':
      return `Only the changed files: ${updateSize(u.downloadBytes)}`;
    case 'current':
      return `Version ${u.current} is the latest`;
    default:
      return 'Every update is signed and verified before it installs.';
  }
}

export function updateProgress(u: UpdateStatus): number {
  if (!u.downloadBytes) return 0;
  return Math.min(100, Math.round((u.doneBytes / u.downloadBytes) * 100));
}

export type UpdateAction = 'install' | 'download' | 'check';

export function updateButton(
  u: UpdateStatus,
  recording: boolean,
): { label: string; action: UpdateAction; disabled: boolean } {
  if (u.state === 'ready')
    return { label: 'Restart to update', action: 'install', disabled: !u.canInstall || recording };
  if (u.state === 'available') return { label: 'Download update', action: 'download', disabled: false };
  return {
    label: 'Check for updates',
    action: 'check',
    disabled: u.state === 'checking' || u.state === 'downloading' || u.state === 'installing',
  };
}

export function releaseNotes(u: UpdateStatus): string[] {
  if (!['available', 'downloading', 'ready'].includes(u.state)) return [];
  // One note per entry; an entry may still hold several lines.
  return u.notes
    .flatMap((note) => note.split(/\r?\n/))
    .map((line) => line.replace(/^\s*[-*•]\s*/, '').trim())
    .filter(Boolean);
}

export const HOTKEY_FIELDS: { key: keyof Settings; label: string }[] = [
  { key: 'hotkeySave', label: 'Save replay' },
  { key: 'hotkeyToggle', label: 'Instant Replay on / off' },
  { key: 'hotkeyRecord', label: 'Start / stop recording' },
  { key: 'hotkeyShotFull', label: 'Screenshot whole screen' },
  { key: 'hotkeyShotArea', label: 'Screenshot an area' },
  { key: 'hotkeyCapture', label: 'Capture bar (screenshot or record)' },
  { key: 'hotkeyRecScreen', label: 'Record the screen / stop' },
  { key: 'hotkeyDisplaysOff', label: 'Turn screens off (PC keeps running)' },
  { key: 'hotkeyLauncher', label: 'Launcher' },
  { key: 'hotkeyEditLast', label: 'Edit last clip' },
];

// The hotkeys of the other actions, which a field must not take.
export function takenHotkeys(staged: Settings, own: keyof Settings): string[] {
  const mine = String(staged[own] ?? '');
  return HOTKEY_FIELDS.map((f) => String(staged[f.key] ?? '')).filter((h) => h !== mine);
}
