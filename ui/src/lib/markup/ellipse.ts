import { boxTool, drawShape, shapeOptions, type BoxMark } from './boxes';
import { toBoxFrame } from './geometry';
import { reach, type MarkTool } from './tool';

export const ellipse: MarkTool<BoxMark> = {
  ...boxTool('ellipse'),
  ...shapeOptions,
  label: 'Ellipse',
  key: 'E',
  otherKeys: ['C', 'O'],
  icon: 'M12 5a8 7 0 1 0 0.01 0',
  // A hollow one is hit on its outline only.
  hits(mark, p, measure) {
    const r = reach(mark.width);
    const box = ellipse.box(mark, measure);
    const q = toBoxFrame(box, p);
    const ax = Math.max(box.w / 2, 0.5);
    const ay = Math.max(box.h / 2, 0.5);
    const dist = Math.hypot((q.x - (box.x + ax)) / ax, (q.y - (box.y + ay)) / ay);
    const half = Math.min(ax, ay);
    return mark.fill === 'none' ? Math.abs(dist - 1) * half <= r : dist <= 1 + r / half;
  },
  draw: (ctx, mark) =>
    drawShape(ctx, mark, () => {
      ctx.beginPath();
      ctx.ellipse(mark.x + mark.w / 2, mark.y + mark.h / 2, mark.w / 2, mark.h / 2, 0, 0, Math.PI * 2);
    }),
};
