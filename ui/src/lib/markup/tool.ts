// What a mark-up tool is: its place in the toolbar, the options it offers, and everything done to
// its marks (made, drawn, hit, moved, resized). The tools are listed in index.ts.
import type { Measure, Point, Rect, TurnedBox } from './geometry';
import type { Mark } from './index';
import type { Frozen } from './paint';

export type Fill = 'none' | 'soft' | 'solid';

export interface ToolOptions {
  color: string;
  width: number;
  fill: Fill;
  size: number;
  pixelate: boolean;
}

export interface MarkBase {
  id: number;
  color: string;
  width: number;
  shadow: boolean;
}

// One of the tool's controls in the toolbar's option row, in order.
export type Control =
  | { type: 'slider'; option: 'width' | 'size'; label: string; title?: string; min: number; max: number }
  | { type: 'choice'; option: 'fill' | 'pixelate'; title?: string; items: { label: string; value: Fill | boolean }[] };

// How a press with the tool makes its mark: dragged out, placed at once, or typed.
export type Creation = 'drag' | 'click' | 'text';

// The handles of a selected mark: its two ends, the four corners (resized keeping its shape), or
// the corners and the sides.
export type Handles = 'ends' | 'corners' | 'sides';

export interface MarkTool<M extends MarkBase & { kind: string }> {
  kind: M['kind'];
  label: string;
  // The key that chooses it, shown in its tooltip, and other keys that choose it too.
  key: string;
  otherKeys?: string[];
  icon: string;
  defaults: ToolOptions;
  // Marks are drawn layer by layer, lowest first, each layer in list order.
  layer: number;
  // Whether it offers the colours, and the drop shadow.
  colours: boolean;
  shadow: boolean;
  controls: Control[];
  // "[" and "]": the option they change, by how much, within what.
  bracket: { option: 'width' | 'size'; by: number; min: number; max: number };
  // The mark's fields the options set, beside its colour; a size is rounded when read back.
  fields: Partial<Record<'width' | 'fill' | 'size' | 'pixelate', string>>;
  creation: Creation;
  handles: Handles;
  rotates: boolean;
  create(base: MarkBase, p: Point, options: ToolOptions, marks: readonly Mark[]): M;
  // The mark being dragged out from the start to the point.
  drawTo(mark: M, start: Point, p: Point, keys: { shift: boolean; alt: boolean }): M;
  // Whether a mark just drawn is kept.
  keeps(mark: M): boolean;
  // The mark's box and rotation, as its handles and hit test see it.
  box(mark: M, measure: Measure): TurnedBox;
  hits(mark: M, p: Point, measure: Measure): boolean;
  translate(mark: M, dx: number, dy: number): M;
  // The mark fitted to a box a handle dragged to, the anchor being the corner that stays.
  resize(mark: M, to: Rect, from: TurnedBox, handle: string, anchor: Point, measure: Measure): M;
  // The mark with one end at the point (for tools with ends).
  moveEnd?(mark: M, end: string, p: Point, snap: boolean): M;
  draw(ctx: CanvasRenderingContext2D, mark: M, frozen: Frozen | null): void;
}

// The options a tool starts with: the red, no fill, size 28, unless the tool says otherwise.
export function toolDefaults(width: number, extra: Partial<ToolOptions> = {}): ToolOptions {
  return { color: '#ff3b30', width, fill: 'none', size: 28, pixelate: false, ...extra };
}

// How far from its line a stroke of this width is still hit.
export const reach = (width: number) => Math.max(6, width / 2 + 3);

export const STROKE_SLIDER: Control = {
  type: 'slider',
  option: 'width',
  label: 'Size',
  title: 'Thickness ([ and ])',
  min: 1,
  max: 24,
};

export const STROKE_BRACKET = { option: 'width', by: 1, min: 1, max: 32 } as const;

// What the tools drawing a plain stroke share: its colour, shadow and thickness, dragged out, unturned.
export const STROKE_OPTIONS = {
  layer: 2,
  colours: true,
  shadow: true,
  controls: [STROKE_SLIDER],
  bracket: STROKE_BRACKET,
  fields: { width: 'width' },
  creation: 'drag',
  rotates: false,
} satisfies Partial<MarkTool<MarkBase & { kind: string }>>;
