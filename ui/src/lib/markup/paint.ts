// What drawing the marks on a 2D canvas shares: its transform maps layout pixels to its pixels.
import type { Rect } from './geometry';

// The frozen image as a canvas at its natural size, and how many of its pixels make a layout pixel.
export interface Frozen {
  canvas: HTMLCanvasElement;
  ratio: number;
}

export const MARK_FONT = '"Plus Jakarta Sans Variable", "Plus Jakarta Sans", system-ui, sans-serif';

const SHADOW = 'rgba(0, 0, 0, 0.42)';

export function withShadow(ctx: CanvasRenderingContext2D, on: boolean) {
  if (on) {
    ctx.shadowColor = SHADOW;
    ctx.shadowBlur = 6;
    ctx.shadowOffsetY = 1.5;
  } else {
    ctx.shadowColor = 'transparent';
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }
}

export function markFont(size: number): string {
  return `700 ${size}px ${MARK_FONT}`;
}

// Text widths measured with the font the marks are drawn in.
export function textMeasurer(ctx: CanvasRenderingContext2D) {
  return (text: string, size: number) => {
    ctx.save();
    ctx.font = markFont(size);
    const width = ctx.measureText(text).width;
    ctx.restore();
    return width;
  };
}

export function rgbOf(color: string): [number, number, number] {
  const value = parseInt(color.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

export function alpha(color: string, a: number): string {
  const [r, g, b] = rgbOf(color);
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

// The text colour on a mark of this colour (WCAG relative luminance above 0.45: dark).
export function contrastColor(color: string): string {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = rgbOf(color);
  const luminance = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  return luminance > 0.45 ? '#0b0f1c' : '#ffffff';
}

export function rotateAbout(ctx: CanvasRenderingContext2D, r: Rect, rot: number) {
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  ctx.translate(cx, cy);
  ctx.rotate(rot);
  ctx.translate(-cx, -cy);
}

export function roundedRect(ctx: CanvasRenderingContext2D, r: Rect, radius: number) {
  const rr = Math.max(0, Math.min(radius, r.w / 2, r.h / 2));
  ctx.beginPath();
  ctx.moveTo(r.x + rr, r.y);
  ctx.arcTo(r.x + r.w, r.y, r.x + r.w, r.y + r.h, rr);
  ctx.arcTo(r.x + r.w, r.y + r.h, r.x, r.y + r.h, rr);
  ctx.arcTo(r.x, r.y + r.h, r.x, r.y, rr);
  ctx.arcTo(r.x, r.y, r.x + r.w, r.y, rr);
  ctx.closePath();
}
