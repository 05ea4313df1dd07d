import { segmentDistance, type Point } from './geometry';
import { withShadow } from './paint';
import { STROKE_OPTIONS, reach, toolDefaults, type MarkBase, type MarkTool } from './tool';

export interface PenMark extends MarkBase {
  kind: 'pen';
  pts: Point[];
}

export const pen: MarkTool<PenMark> = {
  kind: 'pen',
  label: 'Pen',
  key: 'P',
  icon: 'M4 20l4-1 11-11-3-3L5 16z',
  defaults: toolDefaults(4),
  ...STROKE_OPTIONS,
  handles: 'sides',
  create: (base, p) => ({ ...base, kind: 'pen', pts: [p] }),
  drawTo(mark, _start, p) {
    const last = mark.pts[mark.pts.length - 1];
    return Math.hypot(p.x - last.x, p.y - last.y) > 1.5 ? { ...mark, pts: [...mark.pts, p] } : mark;
  },
  keeps: (mark) => mark.pts.length > 1,
  box(mark) {
    const xs = mark.pts.map((p) => p.x);
    const ys = mark.pts.map((p) => p.y);
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    return { x, y, w: Math.max(1, Math.max(...xs) - x), h: Math.max(1, Math.max(...ys) - y), rot: 0 };
  },
  hits(mark, p) {
    const r = reach(mark.width);
    if (mark.pts.length === 1) return Math.hypot(p.x - mark.pts[0].x, p.y - mark.pts[0].y) <= r;
    return mark.pts.slice(1).some((b, i) => segmentDistance(p, mark.pts[i], b) <= r);
  },
  translate: (mark, dx, dy) => ({ ...mark, pts: mark.pts.map((p) => ({ x: p.x + dx, y: p.y + dy })) }),
  resize(mark, to, from) {
    const sx = to.w / from.w;
    const sy = to.h / from.h;
    return { ...mark, pts: mark.pts.map((pt) => ({ x: to.x + (pt.x - from.x) * sx, y: to.y + (pt.y - from.y) * sy })) };
  },
  draw(ctx, mark) {
    withShadow(ctx, mark.shadow);
    const pts = mark.pts;
    ctx.beginPath();
    ctx.moveTo(pts[0].x, pts[0].y);
    if (pts.length === 1) ctx.lineTo(pts[0].x + 0.01, pts[0].y);
    for (let i = 1; i < pts.length - 1; i++) {
      ctx.quadraticCurveTo(pts[i].x, pts[i].y, (pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
    }
    if (pts.length > 1) ctx.lineTo(pts[pts.length - 1].x, pts[pts.length - 1].y);
    ctx.stroke();
  },
};
