import type { Mark } from './index';
import { contrastColor, markFont, withShadow } from './paint';
import { toolDefaults, type MarkBase, type MarkTool } from './tool';

export interface StepMark extends MarkBase {
  kind: 'step';
  x: number;
  y: number;
  r: number;
  n: number;
}

export function nextStepNumber(marks: readonly Mark[]): number {
  return 1 + marks.reduce((most, m) => (m.kind === 'step' ? Math.max(most, m.n) : most), 0);
}

export const step: MarkTool<StepMark> = {
  kind: 'step',
  label: 'Numbered step',
  key: 'N',
  icon: 'M12 4a8 8 0 1 0 .01 0M11 9l2-1v8',
  defaults: toolDefaults(4, { size: 16 }),
  layer: 2,
  colours: true,
  shadow: true,
  controls: [{ type: 'slider', option: 'size', label: 'Size', title: 'Badge size ([ and ])', min: 10, max: 44 }],
  bracket: { option: 'size', by: 1, min: 9, max: 60 },
  fields: { size: 'r' },
  creation: 'click',
  handles: 'corners',
  rotates: false,
  create: (base, p, o, marks) => ({ ...base, kind: 'step', x: p.x, y: p.y, r: o.size, n: nextStepNumber(marks) }),
  drawTo: (mark) => mark,
  keeps: () => true,
  box: (mark) => ({ x: mark.x - mark.r, y: mark.y - mark.r, w: 2 * mark.r, h: 2 * mark.r, rot: 0 }),
  hits: (mark, p) => Math.hypot(p.x - mark.x, p.y - mark.y) <= mark.r + 2,
  translate: (mark, dx, dy) => ({ ...mark, x: mark.x + dx, y: mark.y + dy }),
  resize: (mark, to, from) => ({
    ...mark,
    r: Math.max(9, Math.min(80, mark.r * (to.w / from.w))),
    x: to.x + to.w / 2,
    y: to.y + to.h / 2,
  }),
  draw(ctx, mark) {
    withShadow(ctx, mark.shadow);
    ctx.beginPath();
    ctx.arc(mark.x, mark.y, mark.r, 0, Math.PI * 2);
    ctx.fill();
    withShadow(ctx, false);
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
    ctx.lineWidth = Math.max(1.5, 0.12 * mark.r);
    ctx.stroke();
    ctx.fillStyle = contrastColor(mark.color);
    ctx.font = markFont(Math.round(1.05 * mark.r));
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(mark.n), mark.x, mark.y + 0.06 * mark.r);
  },
};
