// The handles of a selected mark: where they are, which one a point grabs, and what dragging one does.
import type { LineMark } from './ends';
import type { Measure, Point } from './geometry';
import type { Mark } from './index';
import { markBox, toolOf } from './marks';

export interface Handle {
  id: string;
  at: Point;
}

const CORNERS = ['nw', 'ne', 'se', 'sw'];
const SIDES = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export function markHandles(mark: Mark, measure: Measure): Handle[] {
  const tool = toolOf(mark);
  if (tool.handles === 'ends') {
    const ends = mark as LineMark;
    return [
      { id: 'a', at: ends.a },
      { id: 'b', at: ends.b },
    ];
  }
  const box = markBox(mark, measure);
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const turn = (q: Point): Point => {
    const dx = q.x - cx;
    const dy = q.y - cy;
    return {
      x: cx + dx * Math.cos(box.rot) - dy * Math.sin(box.rot),
      y: cy + dx * Math.sin(box.rot) + dy * Math.cos(box.rot),
    };
  };
  const handles = (tool.handles === 'corners' ? CORNERS : SIDES).map((id) => {
    const x = id.includes('w') ? box.x : id.includes('e') ? box.x + box.w : cx;
    const y = id.includes('n') ? box.y : id.includes('s') ? box.y + box.h : cy;
    return { id, at: turn({ x, y }) };
  });
  if (tool.rotates) handles.push({ id: 'rot', at: turn({ x: cx, y: box.y - 26 }) });
  return handles;
}

// The handle within 9 px of the point; of two ends, the far one first.
export function markHandleAt(mark: Mark, p: Point, measure: Measure): string | null {
  const near = (q: Point) => Math.hypot(p.x - q.x, p.y - q.y) <= 9;
  const handles = markHandles(mark, measure);
  if (toolOf(mark).handles === 'ends') handles.reverse();
  return handles.find((h) => near(h.at))?.id ?? null;
}

// The mark as it was at the press, with the handle dragged to the point; Shift snaps ends to 45°,
// turns to 15° and keeps a corner's shape.
export function dragHandle(start: Mark, handle: string, p: Point, shift: boolean, measure: Measure): Mark {
  const tool = toolOf(start);
  if (tool.moveEnd) return tool.moveEnd(start, handle, p, shift);
  const box = markBox(start, measure);
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  if (handle === 'rot' && tool.rotates) {
    let angle = Math.atan2(p.y - cy, p.x - cx) + Math.PI / 2;
    if (shift) angle = Math.round(angle / (Math.PI / 12)) * (Math.PI / 12);
    else {
      const quarter = Math.round(angle / (Math.PI / 2)) * (Math.PI / 2);
      if (Math.abs(angle - quarter) < 0.06) angle = quarter;
    }
    return { ...start, rot: angle } as Mark;
  }
  // In the box's own frame: the opposite side stays, the moved axes follow the pointer.
  const cos = Math.cos(-box.rot);
  const sin = Math.sin(-box.rot);
  const q = { x: cx + (p.x - cx) * cos - (p.y - cy) * sin, y: cy + (p.x - cx) * sin + (p.y - cy) * cos };
  const h = handle;
  const ax = h.includes('w') ? box.x + box.w : box.x;
  const ay = h.includes('n') ? box.y + box.h : box.y;
  let w = h.includes('w') || h.includes('e') ? Math.max(4, Math.abs(q.x - ax)) : box.w;
  let hh = h.includes('n') || h.includes('s') ? Math.max(4, Math.abs(q.y - ay)) : box.h;
  const corner = h.length === 2;
  if (corner && (shift || tool.handles === 'corners')) {
    const scale = Math.max(w / box.w, hh / box.h);
    w = box.w * scale;
    hh = box.h * scale;
  }
  const x = h.includes('w') ? ax - w : h.includes('e') ? ax : box.x;
  const y = h.includes('n') ? ay - hh : h.includes('s') ? ay : box.y;
  return tool.resize(start, { x, y, w, h: hh }, box, h, { x: ax, y: ay }, measure);
}
