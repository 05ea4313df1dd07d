// What the tools whose marks are boxes share.
import { contains, grow, spanBox, toBoxFrame, type Point, type Rect, type TurnedBox } from './geometry';
import { alpha, rotateAbout, withShadow } from './paint';
import { STROKE_BRACKET, STROKE_SLIDER, toolDefaults, type Fill, type MarkBase, type MarkTool } from './tool';

export interface BoxMark extends MarkBase, Rect {
  kind: 'rect' | 'ellipse' | 'highlight' | 'blur';
  rot: number;
  fill: Fill;
  pixelate: boolean;
}

type Shared = Pick<
  MarkTool<BoxMark>,
  'kind' | 'creation' | 'handles' | 'create' | 'drawTo' | 'keeps' | 'box' | 'translate' | 'resize'
>;

export const boxTool = (kind: BoxMark['kind']): Shared => ({
  kind,
  creation: 'drag',
  handles: 'sides',
  create: (base, p, o) => ({ ...base, kind, x: p.x, y: p.y, w: 0, h: 0, rot: 0, fill: o.fill, pixelate: o.pixelate }),
  drawTo: (mark, start, p, keys) => ({ ...mark, ...spanBox(start, p, keys.shift, keys.alt) }),
  keeps: (mark) => mark.w > 3 && mark.h > 3,
  box: (mark) => ({ x: mark.x, y: mark.y, w: mark.w, h: mark.h, rot: mark.rot }),
  translate: (mark, dx, dy) => ({ ...mark, x: mark.x + dx, y: mark.y + dy }),
  resize: (mark, to) => ({ ...mark, ...to }),
});

// A hit anywhere within the box grown by 2 px, in its own frame.
export const hitsArea = (box: TurnedBox, p: Point) => contains(grow(box, 2), toBoxFrame(box, p));

// A shape outlined, tinted or filled, turned with its box; only its outline casts the shadow.
export function drawShape(ctx: CanvasRenderingContext2D, mark: BoxMark, outline: () => void) {
  rotateAbout(ctx, mark, mark.rot);
  if (mark.fill !== 'none') {
    outline();
    ctx.fillStyle = mark.fill === 'soft' ? alpha(mark.color, 0.22) : mark.color;
    ctx.fill();
  }
  withShadow(ctx, mark.shadow);
  if (mark.fill !== 'solid') {
    outline();
    ctx.stroke();
  }
}

// What the outlined shapes share: stroke, fill and shadow, and they turn.
export const shapeOptions = {
  defaults: toolDefaults(4),
  layer: 2,
  colours: true,
  shadow: true,
  controls: [
    STROKE_SLIDER,
    {
      type: 'choice',
      option: 'fill',
      title: 'Fill',
      items: [
        { label: 'Outline', value: 'none' },
        { label: 'Tinted', value: 'soft' },
        { label: 'Solid', value: 'solid' },
      ],
    },
  ],
  bracket: STROKE_BRACKET,
  fields: { width: 'width', fill: 'fill' },
  rotates: true,
} satisfies Partial<MarkTool<BoxMark>>;
