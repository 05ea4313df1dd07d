// The toast card's rules: kind labels, lifetimes and the fixed block pattern of its build-up.

export interface Toast {
  kind: string;
  title: string;
  detail: string;
  image?: string;
}

const LABELS: Record<string, string> = {
  saving: 'Saving',
  success: 'Saved',
  recording: 'Rec',
  warning: 'Warning',
  error: 'Error',
  shot: 'Captured',
};

const LIFETIMES: Record<string, number> = { saving: 30000, shot: 4200, warning: 5200 };

export const TOAST_LEAVE_MS = 380;
export const BLOCK_ROWS = 8;
export const BLOCK_COLUMNS = 33;
export const BLOCK_COUNT = BLOCK_ROWS * BLOCK_COLUMNS;

export type ToastGlyph = 'spinner' | 'check' | 'dot' | 'warning' | 'info';

export function toastLabel(kind: string): string {
  return LABELS[kind] ?? 'Quenda';
}

export function toastLifetime(kind: string): number {
  return LIFETIMES[kind] ?? 3200;
}

export function toastGlyph(kind: string): ToastGlyph {
  if (kind === 'saving') return 'spinner';
  if (kind === 'success') return 'check';
  if (kind === 'recording') return 'dot';
  if (kind === 'warning' || kind === 'error') return 'warning';
  return 'info';
}

// A fixed pseudo-random sequence, so the pattern is the same at every opening.
export function jitter(x: number): number {
  return ((9301 * x + 49297) % 233280) / 233280;
}

export function blockShowDelay(t: number): number {
  return (BLOCK_COLUMNS - 1 - (t % BLOCK_COLUMNS)) * 7 + Math.round(jitter(t) * 90);
}

export function blockHideDelay(t: number): number {
  return Math.round(jitter(7 * t + 3) * 150);
}

// Takes an event payload as a toast; fields that are not text become empty.
export function toToast(payload: unknown): Toast {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const toast: Toast = { kind: text(p.kind), title: text(p.title), detail: text(p.detail) };
  if (typeof p.image === 'string' && p.image) toast.image = p.image;
  return toast;
}
