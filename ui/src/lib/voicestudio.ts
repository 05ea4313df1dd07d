// The Voice Studio view's rules: device lists and the cable pair, autofill, meters and texts.
import type { Meters, VoiceConfig } from './types';
import { WORDS } from './words';

export interface DeviceInfo {
  id: string;
  name: string;
  isDefault: boolean;
  isCable: boolean;
  isBridge: boolean;
  channels: number;
  sampleRate: number;
}

export interface VoiceDevices {
  inputs: DeviceInfo[];
  outputs: DeviceInfo[];
}

function infos(value: unknown): DeviceInfo[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d) => d && typeof d === 'object' && typeof d.id === 'string')
    .map((d) => ({
      id: d.id,
      name: typeof d.name === 'string' ? d.name : '',
      isDefault: d.isDefault === true,
      isCable: d.isCable === true,
      isBridge: d.isBridge === true,
      channels: typeof d.channels === 'number' ? d.channels : 0,
      sampleRate: typeof d.sampleRate === 'number' ? d.sampleRate : 0,
    }));
}

// Null until the worker has been probed.
export function voiceDevices(devices: unknown): VoiceDevices | null {
  if (!devices || typeof devices !== 'object') return null;
  const d = devices as { inputs?: unknown; outputs?: unknown };
  return { inputs: infos(d.inputs), outputs: infos(d.outputs) };
}

export const microphones = (d: VoiceDevices | null) => (d?.inputs ?? []).filter((i) => !i.isCable && !i.isBridge);
export const cableOutputs = (d: VoiceDevices | null) => (d?.outputs ?? []).filter((o) => o.isCable);
export const cableInputs = (d: VoiceDevices | null) => (d?.inputs ?? []).filter((i) => i.isCable);

const lower = (s: string) => s.toLowerCase();

// The VB-CABLE playback side; the 16-channel variant is not the voice cable.
export function vbCableOut(d: VoiceDevices | null): DeviceInfo | undefined {
  const outs = cableOutputs(d);
  return (
    outs.find((o) => lower(o.name).startsWith('cable input (')) ??
    outs.find((o) => lower(o.name).includes('vb-audio virtual cable') && !/16\s*ch/i.test(o.name))
  );
}

export function vbCableIn(d: VoiceDevices | null): DeviceInfo | undefined {
  const ins = cableInputs(d);
  return (
    ins.find((i) => lower(i.name).startsWith('cable output (')) ??
    ins.find((i) => lower(i.name).includes('vb-audio virtual cable'))
  );
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

// The empty device fields the probe can fill; null when nothing was found.
export function autofill(config: VoiceConfig, d: VoiceDevices | null): VoiceConfig | null {
  if (!d) return null;
  const patch: VoiceConfig = {};
  if (!text(config.inputDevice)) {
    const input = d.inputs.find((i) => i.isDefault && !i.isBridge) ?? d.inputs.find((i) => !i.isBridge);
    if (input) patch.inputDevice = input.id;
  }
  if (!text(config.outputDevice)) {
    const outs = cableOutputs(d);
    const output = outs.find((o) => lower(o.name).includes('cable input (')) ?? outs[0];
    if (output) patch.outputDevice = output.id;
  }
  if (!text(config.recordingDevice)) {
    const ins = cableInputs(d);
    const recording = ins.find((i) => lower(i.name).includes('cable output (')) ?? ins[0];
    if (recording) patch.recordingDevice = recording.id;
  }
  if (!text(config.monitorDevice)) {
    const monitor = d.outputs.find((o) => !o.isBridge && /headphone|headset/i.test(o.name));
    if (monitor) patch.monitorDevice = monitor.id;
  }
  return Object.keys(patch).length ? patch : null;
}

// The saved cable ids vanished (a driver set-up renames them) while a VB-CABLE pair is there.
export function needsReconnect(config: VoiceConfig, d: VoiceDevices | null, active: boolean): boolean {
  if (active || !vbCableOut(d) || !vbCableIn(d)) return false;
  const out = text(config.outputDevice);
  const rec = text(config.recordingDevice);
  if (!out && !rec) return false;
  const outFound = cableOutputs(d).some((o) => o.id === out);
  const inFound = cableInputs(d).some((i) => i.id === rec);
  return !outFound || !inFound;
}

export function meterPercent(db: number | null | undefined): number {
  const level = typeof db === 'number' && Number.isFinite(db) ? db : -120;
  return Math.min(100, Math.max(0, ((level + 60) / 60) * 100));
}

export function meterText(db: number | null | undefined): string {
  if (typeof db !== 'number' || !Number.isFinite(db) || db < -100) return '−∞ dBFS';
  return `${db.toFixed(1)} dBFS`;
}

export const ENGINES: { value: string; label: string; hint: string }[] = [
  { value: 'off', label: 'Off', hint: 'Noise suppression is off. Tone and dynamics still apply.' },
  { value: 'rnnoise', label: 'RNNoise', hint: 'Lightweight cleanup for calls and gaming. Runs locally on your CPU.' },
  {
    value: 'deepfilternet3',
    label: 'DeepFilterNet3',
    hint: 'An alternative for challenging background noise. Compare it with RNNoise on your microphone.',
  },
];

export const TONES: { value: string; label: string; hint: string }[] = [
  { value: 'natural', label: 'Natural', hint: 'A balanced voice, with light cleanup.' },
  { value: 'warm', label: 'Warm', hint: 'A fuller tone, with gentle compression.' },
  { value: 'broadcast', label: 'Broadcast', hint: 'More presence, with a steady speaking level.' },
  { value: 'custom', label: 'Custom', hint: 'Your own EQ and dynamics settings.' },
];

export function tone(preset: unknown) {
  return TONES.find((t) => t.value === preset) ?? TONES[3];
}

export interface StatusInputs {
  applying: boolean;
  switchingEngine: boolean;
  state: string;
  muted: boolean;
  bypass: boolean;
}

export function statusLine(s: StatusInputs): string {
  if (s.applying) return 'Applying…';
  if (s.switchingEngine) return 'Switching engine…';
  if (s.state === 'active')
    return s.muted ? 'Microphone muted' : s.bypass ? 'Active · effects bypassed' : 'Voice Studio active';
  return (
    (
      {
        recovering: 'Reconnecting microphone…',
        waitingForDevice: 'Waiting for audio devices…',
        starting: 'Starting Voice Studio…',
      } as Record<string, string>
    )[s.state] ?? 'Voice Studio stopped'
  );
}

export interface SelectEntry {
  value: string;
  label: string;
  disabled?: boolean;
}

export function deviceOptions(devices: DeviceInfo[], stored: string): SelectEntry[] {
  const options: SelectEntry[] = [
    { value: '', label: 'Choose a device' },
    ...devices.map((d) => ({ value: d.id, label: d.name })),
  ];
  if (stored && !devices.some((d) => d.id === stored))
    options.push({ value: stored, label: 'Selected device · disconnected', disabled: true });
  return options;
}

export function channelOptions(channels: number): { value: number; label: string }[] {
  const n = channels > 0 ? channels : 1;
  return [
    ...Array.from({ length: n }, (_, i) => ({ value: i, label: `Channel ${i + 1}` })),
    { value: -1, label: 'Average all channels' },
  ];
}

const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function meterFooter(meters: Meters): { line: string; note: string } {
  let line = `DSP ${n(meters.dspMs).toFixed(2)} ms / 10 ms · Route: ${n(meters.outputUnderruns)} underruns · ${
    n(meters.inputDropped) + n(meters.outputDropped)
  } dropped samples`;
  if (meters.monitor || n(meters.monitorUnderruns) || n(meters.monitorDropped))
    line += ` · Monitor: ${n(meters.monitorUnderruns)} underruns · ${n(meters.monitorDropped)} dropped samples`;
  const note = `DSP time measures processing per 10 ms audio block, not total latency or whole-app CPU. Algorithm alignment: ${n(
    meters.algorithmDelayMs,
  )} ms; cable queue: ${n(meters.queuedOutputMs).toFixed(1)} ms. ${WORDS.delaySources}`;
  return { line, note };
}

export const PROBE_MS = 5_000;
export const CABLE_NAME_HINT = 'CABLE Output (VB-Audio Virtual Cable)';
