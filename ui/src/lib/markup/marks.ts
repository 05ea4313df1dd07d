// What is done to any mark, through its tool; and the toolbar's tools, the mark tools after Select.
import { MARK_TOOLS, type Mark } from './index';
import type { Measure, Point, Rect, TurnedBox } from './geometry';
import type { Frozen } from './paint';
import { STROKE_BRACKET, toolDefaults, type Control, type MarkBase, type MarkTool, type ToolOptions } from './tool';

export type MarkKind = Mark['kind'];
export type ToolId = 'select' | MarkKind;

// What the toolbar shows of a tool, and the options it offers.
export type ToolEntry = Pick<
  MarkTool<Mark>,
  'label' | 'key' | 'otherKeys' | 'icon' | 'defaults' | 'colours' | 'shadow' | 'controls' | 'bracket'
> & { id: ToolId };

const SELECT: ToolEntry = {
  id: 'select',
  label: 'Select & move',
  key: 'V',
  icon: 'M5 3l14 8-6 2-2 6z',
  defaults: toolDefaults(5),
  colours: false,
  shadow: false,
  controls: [] as Control[],
  bracket: STROKE_BRACKET,
};

export const TOOLS: ToolEntry[] = [SELECT, ...MARK_TOOLS.map((t) => ({ ...t, id: t.kind }))];

export function toolEntry(id: ToolId): ToolEntry {
  return TOOLS.find((t) => t.id === id)!;
}

export function toolOf(mark: Mark): MarkTool<Mark> {
  return MARK_TOOLS.find((t) => t.kind === mark.kind)!;
}

export function markTool(kind: MarkKind): MarkTool<Mark> {
  return MARK_TOOLS.find((t) => t.kind === kind)!;
}

// The tool a key chooses.
export function toolForKey(key: string): ToolId | null {
  const upper = key.toUpperCase();
  return TOOLS.find((t) => t.key === upper || t.otherKeys?.includes(upper))?.id ?? null;
}

export function defaultOptions(): Record<ToolId, ToolOptions> {
  return Object.fromEntries(TOOLS.map((t) => [t.id, { ...t.defaults }])) as Record<ToolId, ToolOptions>;
}

export function newMark(kind: MarkKind, base: MarkBase, p: Point, options: ToolOptions, marks: readonly Mark[]): Mark {
  return markTool(kind).create(base, p, options, marks);
}

export const keepsMark = (mark: Mark) => toolOf(mark).keeps(mark);
export const markBox = (mark: Mark, measure: Measure): TurnedBox => toolOf(mark).box(mark, measure);
export const hitsMark = (mark: Mark, p: Point, measure: Measure) => toolOf(mark).hits(mark, p, measure);
export const translateMark = (mark: Mark, dx: number, dy: number) => toolOf(mark).translate(mark, dx, dy);

// Layer by layer, each in list order.
export function drawingOrder(marks: Mark[]): Mark[] {
  const layers = [...new Set(MARK_TOOLS.map((t) => t.layer))].sort((a, b) => a - b);
  return layers.flatMap((layer) => marks.filter((m) => toolOf(m).layer === layer));
}

// The topmost mark under the point.
export function markAt(marks: Mark[], p: Point, measure: Measure): Mark | null {
  const order = drawingOrder(marks);
  for (let i = order.length - 1; i >= 0; i--) if (hitsMark(order[i], p, measure)) return order[i];
  return null;
}

export function cloneMarks(marks: Mark[]): Mark[] {
  return structuredClone(marks);
}

// "[" and "]" on the tool's option.
export function bracketChange(id: ToolId, options: ToolOptions, up: boolean): ToolOptions {
  const { option, by, min, max } = toolEntry(id).bracket;
  return { ...options, [option]: Math.max(min, Math.min(max, options[option] + (up ? by : -by))) };
}

// The mark's fields an option change sets; empty when it sets none.
export function optionPatch(mark: Mark, change: Partial<ToolOptions>): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  if (change.color !== undefined) patch.color = change.color;
  for (const [option, field] of Object.entries(toolOf(mark).fields) as [keyof ToolOptions, string][])
    if (change[option] !== undefined) patch[field] = change[option];
  return patch;
}

// The tool's options as a selected mark has them.
export function optionsOfMark(mark: Mark, options: ToolOptions): ToolOptions {
  const next: Record<string, unknown> = { ...options, color: mark.color };
  const fields = mark as unknown as Record<string, unknown>;
  for (const [option, field] of Object.entries(toolOf(mark).fields) as [keyof ToolOptions, string][])
    next[option] = option === 'size' ? Math.round(fields[field] as number) : fields[field];
  return next as unknown as ToolOptions;
}

export function drawMark(ctx: CanvasRenderingContext2D, mark: Mark, frozen: Frozen | null) {
  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.strokeStyle = mark.color;
  ctx.fillStyle = mark.color;
  ctx.lineWidth = mark.width;
  toolOf(mark).draw(ctx, mark, frozen);
  ctx.restore();
}

// The region's part of the frozen image and the marks, clipped to the region.
export function drawComposition(
  ctx: CanvasRenderingContext2D,
  region: Rect,
  frozen: Frozen,
  marks: Mark[],
  extra: Mark | null,
) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(region.x, region.y, region.w, region.h);
  ctx.clip();
  const k = frozen.ratio;
  ctx.drawImage(
    frozen.canvas,
    region.x * k,
    region.y * k,
    region.w * k,
    region.h * k,
    region.x,
    region.y,
    region.w,
    region.h,
  );
  for (const mark of drawingOrder(marks)) drawMark(ctx, mark, frozen);
  if (extra) drawMark(ctx, extra, frozen);
  ctx.restore();
}
