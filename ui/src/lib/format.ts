// Formatting helpers shared by every view.

const pad2 = (n: number) => String(n).padStart(2, '0');

function wholeSeconds(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
}

// "59 sec", "1:05", "1:00:00".
export function durationWords(seconds: number): string {
  const s = wholeSeconds(seconds);
  if (s < 60) return `${s} sec`;
  if (s < 3600) return `${Math.floor(s / 60)}:${pad2(s % 60)}`;
  return `${Math.floor(s / 3600)}:${pad2(Math.floor(s / 60) % 60)}:${pad2(s % 60)}`;
}

// "2:05", or "2:05.250" with milliseconds.
export function clock(seconds: number, withMilliseconds = false): string {
  const total = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const s = Math.floor(total);
  const text = `${Math.floor(s / 60)}:${pad2(s % 60)}`;
  if (!withMilliseconds) return text;
  const ms = Math.min(999, Math.floor((total - s) * 1000 + 1e-6));
  return `${text}.${String(ms).padStart(3, '0')}`;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function size(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(2)} GB`;
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} MB`;
  return `${Math.round(bytes / KIB)} KB`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

function dayBefore(day: Date): Date {
  const d = new Date(day);
  d.setDate(d.getDate() - 1);
  return d;
}

// Building a date formatter costs far more than using one, and a list page formats hundreds of stamps.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let found = formatters.get(key);
  if (!found) {
    found = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, found);
  }
  return found;
}

// The local two-digit hour and minute of a Unix-seconds stamp: "14:05".
export function timeOfDay(unixSeconds: number, locale?: string): string {
  return formatter(locale, { hour: '2-digit', minute: '2-digit' }).format(new Date(unixSeconds * 1000));
}

// Local time of a Unix-seconds stamp: "14:05", "Yesterday 14:05" or "Mar 3 14:05".
export function dateTime(unixSeconds: number, now = new Date(), locale?: string): string {
  const when = new Date(unixSeconds * 1000);
  const time = timeOfDay(unixSeconds, locale);
  if (sameDay(when, now)) return time;
  if (sameDay(when, dayBefore(now))) return `Yesterday ${time}`;
  return `${formatter(locale, { month: 'short', day: 'numeric' }).format(when)} ${time}`;
}

// "Today", "Yesterday", "Mon, Mar 3", or "Mon, Mar 3, 2025" in another year.
export function dayLabel(unixSeconds: number, now = new Date(), locale?: string): string {
  const when = new Date(unixSeconds * 1000);
  if (sameDay(when, now)) return 'Today';
  if (sameDay(when, dayBefore(now))) return 'Yesterday';
  const options: Intl.DateTimeFormatOptions = { weekday: 'short', month: 'short', day: 'numeric' };
  if (when.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return formatter(locale, options).format(when);
}

export function resolutionLabel(width: number, height: number): string {
  if (height >= 2160) return '4K';
  if (height >= 1440) return '1440p';
  if (height >= 1080) return '1080p';
  if (height >= 720) return '720p';
  return `${width}×${height}`;
}

const CODEC_LABELS: Record<string, string> = { h264: 'H.264', hevc: 'HEVC', av1: 'AV1' };

export function codecLabel(codec: string): string {
  return CODEC_LABELS[codec] ?? codec.toUpperCase();
}
