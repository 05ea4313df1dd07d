// What the tools whose marks run from one end to the other share.
import { rectBetween, segmentDistance, snap45, type Point } from './geometry';
import { STROKE_OPTIONS, reach, toolDefaults, type MarkBase, type MarkTool } from './tool';

export interface LineMark extends MarkBase {
  kind: 'arrow' | 'line';
  a: Point;
  b: Point;
}

type Shared = Omit<MarkTool<LineMark>, 'label' | 'key' | 'icon' | 'draw' | 'hits'>;

export const nearLine = (mark: LineMark, p: Point, extra: number) =>
  segmentDistance(p, mark.a, mark.b) <= reach(mark.width) + extra;

export const endTool = (kind: LineMark['kind']): Shared => ({
  kind,
  defaults: toolDefaults(5),
  ...STROKE_OPTIONS,
  handles: 'ends',
  create: (base, p) => ({ ...base, kind, a: p, b: p }),
  drawTo: (mark, _start, p, keys) => ({ ...mark, b: keys.shift ? snap45(mark.a, p) : p }),
  keeps: (mark) => Math.hypot(mark.b.x - mark.a.x, mark.b.y - mark.a.y) > 5,
  box: (mark) => ({ ...rectBetween(mark.a, mark.b), rot: 0 }),
  translate: (mark, dx, dy) => ({
    ...mark,
    a: { x: mark.a.x + dx, y: mark.a.y + dy },
    b: { x: mark.b.x + dx, y: mark.b.y + dy },
  }),
  resize: (mark) => mark,
  moveEnd(mark, end, p, snap) {
    const other = end === 'a' ? mark.b : mark.a;
    const moved = snap ? snap45(other, p) : p;
    return end === 'a' ? { ...mark, a: moved } : { ...mark, b: moved };
  },
});
