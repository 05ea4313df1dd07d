import { boxTool, drawShape, shapeOptions, type BoxMark } from './boxes';
import { contains, grow, toBoxFrame } from './geometry';
import { roundedRect } from './paint';
import { reach, type MarkTool } from './tool';

export const rect: MarkTool<BoxMark> = {
  ...boxTool('rect'),
  ...shapeOptions,
  label: 'Rectangle',
  key: 'R',
  icon: 'M4 6h16v12H4z',
  // A hollow one is hit on its outline only.
  hits(mark, p, measure) {
    const r = reach(mark.width);
    const box = rect.box(mark, measure);
    const q = toBoxFrame(box, p);
    if (!contains(grow(box, r), q)) return false;
    if (mark.fill !== 'none') return true;
    const inner = grow(box, -r);
    return !(inner.w > 0 && inner.h > 0 && contains(inner, q));
  },
  draw: (ctx, mark) => drawShape(ctx, mark, () => roundedRect(ctx, mark, 0.6 * mark.width)),
};
