import { endTool, nearLine, type LineMark } from './ends';
import { withShadow } from './paint';
import type { MarkTool } from './tool';

// The head's length for a stroke of this width, before it is kept within the arrow.
const headLength = (width: number) => Math.max(16, 4.4 * width);

export const arrow: MarkTool<LineMark> = {
  ...endTool('arrow'),
  label: 'Arrow',
  key: 'A',
  icon: 'M5 19 19 5M11 5h8v8',
  hits: (mark, p) => nearLine(mark, p, Math.hypot(p.x - mark.b.x, p.y - mark.b.y) <= headLength(mark.width) ? 4 : 0),
  draw(ctx, mark) {
    withShadow(ctx, mark.shadow);
    const { a, b } = mark;
    const length = Math.hypot(b.x - a.x, b.y - a.y);
    const L = Math.min(headLength(mark.width), 0.7 * length);
    const angle = Math.atan2(b.y - a.y, b.x - a.x);
    const back = (d: number, turn: number) => ({
      x: b.x - d * Math.cos(angle + turn),
      y: b.y - d * Math.sin(angle + turn),
    });
    const shaftEnd = back(0.78 * L, 0);
    ctx.beginPath();
    ctx.moveTo(a.x, a.y);
    ctx.lineTo(shaftEnd.x, shaftEnd.y);
    ctx.stroke();
    const left = back(L, -0.42);
    const right = back(L, 0.42);
    ctx.beginPath();
    ctx.moveTo(b.x, b.y);
    ctx.lineTo(left.x, left.y);
    ctx.quadraticCurveTo(shaftEnd.x, shaftEnd.y, right.x, right.y);
    ctx.closePath();
    ctx.fill();
    ctx.lineWidth = Math.max(1, 0.5 * mark.width);
    ctx.stroke();
  },
};
