import { endTool, nearLine, type LineMark } from './ends';
import { withShadow } from './paint';
import type { MarkTool } from './tool';

export const line: MarkTool<LineMark> = {
  ...endTool('line'),
  label: 'Line',
  key: 'L',
  icon: 'M5 19 19 5',
  hits: (mark, p) => nearLine(mark, p, 0),
  draw(ctx, mark) {
    withShadow(ctx, mark.shadow);
    ctx.beginPath();
    ctx.moveTo(mark.a.x, mark.a.y);
    ctx.lineTo(mark.b.x, mark.b.y);
    ctx.stroke();
  },
};
