// The screen recording's frame and bar rules.
import type { RecState } from './types';

export interface RecArea {
  x: number;
  y: number;
  w: number;
  h: number;
  full: boolean;
}

export interface LayoutRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The area arrives in physical pixels; the page lays out in CSS pixels.
export function areaInLayout(area: RecArea, pixelRatio: number): LayoutRect {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  return { left: area.x / ratio, top: area.y / ratio, width: area.w / ratio, height: area.h / ratio };
}

export function toArea(payload: unknown): RecArea | null {
  const p = (payload && typeof payload === 'object' ? payload : null) as Record<string, unknown> | null;
  if (!p) return null;
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { x: num(p.x), y: num(p.y), w: num(p.w), h: num(p.h), full: p.full === true };
}

export function toRecState(payload: unknown): RecState {
  const p = (payload && typeof payload === 'object' ? payload : {}) as Record<string, unknown>;
  return {
    ...p,
    phase: typeof p.phase === 'string' ? p.phase : 'idle',
    startedAt: typeof p.startedAt === 'number' ? p.startedAt : 0,
  };
}

export function elapsedSeconds(startedAt: number, now: number): number {
  if (!startedAt) return 0;
  return Math.max(0, Math.floor((now - startedAt) / 1000));
}

export function finishingText(state: RecState, progress: number): string {
  if (state.gif === true) return 'Making your GIF…';
  const online = typeof state.online === 'string' ? state.online : '';
  if (online) {
    return progress > 0
      ? `Shrinking for ${online} · ${Math.round(progress * 100)}%`
      : `Saving · then shrinking for ${online}…`;
  }
  return 'Saving…';
}
