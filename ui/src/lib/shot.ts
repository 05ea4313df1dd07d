// The screenshot overlay's rules: marks, tools and their options, hit tests, undo, placement of the
// toolbars, and the size of the pixel body. Drawing is in shotDraw.ts; the view is ShotOverlay.svelte.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type Fill = 'none' | 'soft' | 'solid';
export type ToolId = 'select' | 'arrow' | 'line' | 'rect' | 'ellipse' | 'pen' | 'highlight' | 'text' | 'step' | 'blur';
export type MarkKind = Exclude<ToolId, 'select'>;

interface MarkBase {
  id: number;
  color: string;
  width: number;
  shadow: boolean;
}
export interface LineMark extends MarkBase {
  kind: 'arrow' | 'line';
  a: Point;
  b: Point;
}
export interface BoxMark extends MarkBase, Rect {
  kind: 'rect' | 'ellipse' | 'highlight' | 'blur';
  rot: number;
  fill: Fill;
  pixelate: boolean;
}
export interface PenMark extends MarkBase {
  kind: 'pen';
  pts: Point[];
}
export interface TextMark extends MarkBase {
  kind: 'text';
  x: number;
  y: number;
  size: number;
  rot: number;
  text: string;
  fill: Fill;
}
export interface StepMark extends MarkBase {
  kind: 'step';
  x: number;
  y: number;
  r: number;
  n: number;
}
export type Mark = LineMark | BoxMark | PenMark | TextMark | StepMark;

export interface ToolOptions {
  color: string;
  width: number;
  fill: Fill;
  size: number;
  pixelate: boolean;
}

export const TOOLS: { id: ToolId; label: string; key: string }[] = [
  { id: 'select', label: 'Select & move', key: 'V' },
  { id: 'arrow', label: 'Arrow', key: 'A' },
  { id: 'line', label: 'Line', key: 'L' },
  { id: 'rect', label: 'Rectangle', key: 'R' },
  { id: 'ellipse', label: 'Ellipse', key: 'E' },
  { id: 'pen', label: 'Pen', key: 'P' },
  { id: 'highlight', label: 'Highlighter', key: 'H' },
  { id: 'text', label: 'Text', key: 'T' },
  { id: 'step', label: 'Numbered step', key: 'N' },
  { id: 'blur', label: 'Blur / pixelate', key: 'B' },
];

export const PALETTE = ['#ff3b30', '#ff9f0a', '#ffd60a', '#30d158', '#0a84ff', '#bf5af2', '#ffffff', '#1c1c1e'];

export const ONLINE_OPTIONS = [
  { value: '', label: 'Full quality', hint: 'No size limit' },
  { value: 'discord', label: 'Discord · 10 MB', hint: 'Also saves a copy under 10 MB' },
  { value: 'messenger', label: 'Messenger · 25 MB', hint: 'Facebook / Messenger limit' },
  { value: 'nitro', label: 'Nitro Basic · 50 MB', hint: 'Discord Nitro Basic limit' },
];

// The tool a key chooses; C and O also choose the ellipse.
export function toolForKey(key: string): ToolId | null {
  const upper = key.toUpperCase();
  if (upper === 'C' || upper === 'O') return 'ellipse';
  return TOOLS.find((t) => t.key === upper)?.id ?? null;
}

export function defaultOptions(): Record<ToolId, ToolOptions> {
  const base = (width: number, extra: Partial<ToolOptions> = {}): ToolOptions => ({
    color: '#ff3b30',
    width,
    fill: 'none',
    size: 28,
    pixelate: false,
    ...extra,
  });
  return {
    select: base(5),
    arrow: base(5),
    line: base(5),
    rect: base(4),
    ellipse: base(4),
    pen: base(4),
    highlight: base(4, { color: '#ffd60a' }),
    text: base(4, { fill: 'solid', size: 26 }),
    step: base(4, { size: 16 }),
    blur: base(10),
  };
}

// Browser storage of the tool, its options and the shadow switch.
export interface StoredPrefs {
  options: Record<ToolId, ToolOptions>;
  shadow: boolean;
  tool: ToolId;
}

export function loadPrefs(storage: Pick<Storage, 'getItem'> | null): StoredPrefs {
  const options = defaultOptions();
  let shadow = true;
  let tool: ToolId = 'arrow';
  try {
    const stored = JSON.parse(storage?.getItem('capture.prefs') ?? 'null');
    if (stored && typeof stored === 'object') {
      for (const id of Object.keys(options) as ToolId[]) {
        const partial = stored[id];
        if (partial && typeof partial === 'object') options[id] = { ...options[id], ...partial };
      }
    }
  } catch {
    // unreadable: the defaults
  }
  try {
    shadow = storage?.getItem('capture.shadow') !== 'false';
    const saved = storage?.getItem('capture.tool');
    if (saved && TOOLS.some((t) => t.id === saved)) tool = saved as ToolId;
  } catch {
    // unreadable: the defaults
  }
  return { options, shadow, tool };
}

export function savePrefs(storage: Pick<Storage, 'setItem'> | null, prefs: StoredPrefs) {
  try {
    storage?.setItem('capture.prefs', JSON.stringify(prefs.options));
    storage?.setItem('capture.shadow', String(prefs.shadow));
    storage?.setItem('capture.tool', prefs.tool);
  } catch {
    // storage errors are ignored
  }
}

// --- The opening ---------------------------------------------------------------------------------

export interface OverlayWindow extends Rect {
  title: string;
}

export interface RecOptions {
  fps: number;
  format: string;
  systemAudio: boolean;
  mic: boolean;
  cursor: boolean;
  countdown: boolean;
  online: string;
}

export const DEFAULT_REC: RecOptions = {
  fps: 60,
  format: 'mp4',
  systemAudio: true,
  mic: false,
  cursor: true,
  countdown: true,
  online: '',
};

export interface Opening {
  stamp: number;
  width: number;
  height: number;
  mode: 'shot' | 'record';
  bar: boolean;
  windows: OverlayWindow[];
  cursor: Point;
  rec: RecOptions;
}

const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

const members = (v: unknown) => (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;

// The "shot://open" payload in layout pixels of a window `innerWidth` wide.
export function readOpening(payload: unknown, innerWidth: number): Opening {
  const p = members(payload);
  const width = num(p.width);
  const t = innerWidth > 0 && width > 0 ? width / innerWidth : 1;
  const windows = Array.isArray(p.windows) ? p.windows : [];
  const rec = members(p.rec);
  const cursor = members(p.cursor);
  return {
    stamp: num(p.stamp),
    width,
    height: num(p.height),
    mode: p.mode === 'record' ? 'record' : 'shot',
    bar: p.bar === true,
    windows: windows.map((item: unknown) => {
      const w = members(item);
      return {
        x: num(w.x) / t,
        y: num(w.y) / t,
        w: num(w.w) / t,
        h: num(w.h) / t,
        title: typeof w.title === 'string' ? w.title : '',
      };
    }),
    cursor: { x: num(cursor.x, -100 * t) / t, y: num(cursor.y, -100 * t) / t },
    rec: {
      fps: num(rec.fps, DEFAULT_REC.fps),
      format: typeof rec.format === 'string' ? rec.format : DEFAULT_REC.format,
      systemAudio: typeof rec.systemAudio === 'boolean' ? rec.systemAudio : DEFAULT_REC.systemAudio,
      mic: typeof rec.mic === 'boolean' ? rec.mic : DEFAULT_REC.mic,
      cursor: typeof rec.cursor === 'boolean' ? rec.cursor : DEFAULT_REC.cursor,
      countdown: typeof rec.countdown === 'boolean' ? rec.countdown : DEFAULT_REC.countdown,
      online: typeof rec.online === 'string' ? rec.online : DEFAULT_REC.online,
    },
  };
}

export function contains(r: Rect, p: Point): boolean {
  return p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;
}

// The first window, topmost first, under the point; -1 for none.
export function hoveredWindow(windows: Rect[], p: Point): number {
  return windows.findIndex((w) => contains(w, p));
}

// --- Choosing the area ---------------------------------------------------------------------------

// A press becomes a drag once it moved more than 4 px.
export function isDrag(start: Point, p: Point): boolean {
  return Math.abs(p.x - start.x) > 4 || Math.abs(p.y - start.y) > 4;
}

export function rectBetween(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function roundRect(r: Rect): Rect {
  return { x: Math.round(r.x), y: Math.round(r.y), w: Math.round(r.w), h: Math.round(r.h) };
}

// The area a press and release choose: a dragged region of at least 4 x 4, or on a click the hovered
// window, else the whole window; null drops it.
export function acceptedArea(dragged: Rect | null, hovered: Rect | null, whole: Rect): Rect | null {
  if (dragged) return dragged.w >= 4 && dragged.h >= 4 ? roundRect(dragged) : null;
  return roundRect(hovered ?? whole);
}

export type HandleId = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
const HANDLES: HandleId[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

function handlePoint(r: Rect, id: HandleId): Point {
  const x = id.includes('w') ? r.x : id.includes('e') ? r.x + r.w : r.x + r.w / 2;
  const y = id.includes('n') ? r.y : id.includes('s') ? r.y + r.h : r.y + r.h / 2;
  return { x, y };
}

// The region handle or edge under the point: within 8 px of a handle point, else within 4 px of an
// edge away from the corners.
export function regionHandleAt(r: Rect, p: Point): HandleId | null {
  for (const id of HANDLES) {
    const h = handlePoint(r, id);
    if (Math.abs(p.x - h.x) <= 8 && Math.abs(p.y - h.y) <= 8) return id;
  }
  const inX = p.x > r.x + 8 && p.x < r.x + r.w - 8;
  const inY = p.y > r.y + 8 && p.y < r.y + r.h - 8;
  if (inX && Math.abs(p.y - r.y) <= 4) return 'n';
  if (inX && Math.abs(p.y - (r.y + r.h)) <= 4) return 's';
  if (inY && Math.abs(p.x - r.x) <= 4) return 'w';
  if (inY && Math.abs(p.x - (r.x + r.w)) <= 4) return 'e';
  return null;
}

// Moves the handle's edges to the point within the window; at least 8 x 8.
export function resizeRegion(start: Rect, id: HandleId, p: Point, win: { w: number; h: number }): Rect {
  const x = Math.max(0, Math.min(win.w, p.x));
  const y = Math.max(0, Math.min(win.h, p.y));
  let left = start.x;
  let top = start.y;
  let right = start.x + start.w;
  let bottom = start.y + start.h;
  if (id.includes('w')) left = x;
  if (id.includes('e')) right = x;
  if (id.includes('n')) top = y;
  if (id.includes('s')) bottom = y;
  const r = rectBetween({ x: left, y: top }, { x: right, y: bottom });
  r.w = Math.max(8, r.w);
  r.h = Math.max(8, r.h);
  return r;
}

export function handleCursor(id: HandleId | null): string {
  if (!id) return 'default';
  if (id === 'nw' || id === 'se') return 'nwse-resize';
  if (id === 'ne' || id === 'sw') return 'nesw-resize';
  return id === 'n' || id === 's' ? 'ns-resize' : 'ew-resize';
}

// --- Marks -------------------------------------------------------------------------------------

export function nextStepNumber(marks: Mark[]): number {
  return 1 + marks.reduce((most, m) => (m.kind === 'step' ? Math.max(most, m.n) : most), 0);
}

// Whether a mark just drawn is kept.
export function keepsMark(mark: Mark): boolean {
  switch (mark.kind) {
    case 'arrow':
    case 'line':
      return Math.hypot(mark.b.x - mark.a.x, mark.b.y - mark.a.y) > 5;
    case 'pen':
      return mark.pts.length > 1;
    case 'rect':
    case 'ellipse':
    case 'highlight':
    case 'blur':
      return mark.w > 3 && mark.h > 3;
    default:
      return true;
  }
}

// The span of a box drawn from the start to the point: Shift a square of the larger side, Alt
// around the start as centre.
export function spanBox(start: Point, p: Point, square: boolean, centred: boolean): Rect {
  let dx = p.x - start.x;
  let dy = p.y - start.y;
  if (square) {
    const side = Math.max(Math.abs(dx), Math.abs(dy));
    dx = (dx < 0 ? -1 : 1) * side;
    dy = (dy < 0 ? -1 : 1) * side;
  }
  if (centred)
    return { x: start.x - Math.abs(dx), y: start.y - Math.abs(dy), w: 2 * Math.abs(dx), h: 2 * Math.abs(dy) };
  return rectBetween(start, { x: start.x + dx, y: start.y + dy });
}

// The point moved to the nearest 45° around the origin, keeping its distance.
export function snap45(origin: Point, p: Point): Point {
  const angle = Math.round(Math.atan2(p.y - origin.y, p.x - origin.x) / (Math.PI / 4)) * (Math.PI / 4);
  const d = Math.hypot(p.x - origin.x, p.y - origin.y);
  return { x: origin.x + Math.cos(angle) * d, y: origin.y + Math.sin(angle) * d };
}

export interface TextLayout {
  lines: string[];
  lineHeight: number;
  padding: number;
  w: number;
  h: number;
}

export const MARK_FONT = '"Plus Jakarta Sans Variable", "Plus Jakarta Sans", system-ui, sans-serif';

export function textLayout(mark: TextMark, measure: (text: string, size: number) => number): TextLayout {
  const lines = mark.text.split('\n');
  const widest = Math.max(...lines.map((line) => measure(line || ' ', mark.size)));
  const textWidth = Math.max(widest, 0.5 * mark.size);
  const lineHeight = 1.25 * mark.size;
  const padding = mark.fill === 'solid' ? 0.35 * mark.size : mark.fill === 'soft' ? 0.08 * mark.size : 0;
  return {
    lines,
    lineHeight,
    padding,
    w: textWidth + 2 * padding,
    h: lines.length * lineHeight + 2 * padding - 0.15 * mark.size,
  };
}

// The mark's box and rotation, as its handles and hit test see it.
export function markBox(mark: Mark, measure: (text: string, size: number) => number): Rect & { rot: number } {
  switch (mark.kind) {
    case 'rect':
    case 'ellipse':
    case 'highlight':
    case 'blur':
      return { x: mark.x, y: mark.y, w: mark.w, h: mark.h, rot: mark.rot };
    case 'text': {
      const layout = textLayout(mark, measure);
      return { x: mark.x, y: mark.y, w: layout.w, h: layout.h, rot: mark.rot };
    }
    case 'step':
      return { x: mark.x - mark.r, y: mark.y - mark.r, w: 2 * mark.r, h: 2 * mark.r, rot: 0 };
    case 'pen': {
      const xs = mark.pts.map((p) => p.x);
      const ys = mark.pts.map((p) => p.y);
      const x = Math.min(...xs);
      const y = Math.min(...ys);
      return { x, y, w: Math.max(1, Math.max(...xs) - x), h: Math.max(1, Math.max(...ys) - y), rot: 0 };
    }
    default: {
      const r = rectBetween(mark.a, mark.b);
      return { ...r, rot: 0 };
    }
  }
}

// The point in the box's own frame (unrotated about its centre).
export function toBoxFrame(box: Rect & { rot: number }, p: Point): Point {
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  const cos = Math.cos(-box.rot);
  const sin = Math.sin(-box.rot);
  const dx = p.x - cx;
  const dy = p.y - cy;
  return { x: cx + dx * cos - dy * sin, y: cy + dx * sin + dy * cos };
}

function segmentDistance(p: Point, a: Point, b: Point): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

const grow = (r: Rect, by: number): Rect => ({ x: r.x - by, y: r.y - by, w: r.w + 2 * by, h: r.h + 2 * by });

export function hitsMark(mark: Mark, p: Point, measure: (text: string, size: number) => number): boolean {
  const r = Math.max(6, mark.width / 2 + 3);
  switch (mark.kind) {
    case 'arrow':
    case 'line': {
      const nearHead =
        mark.kind === 'arrow' && Math.hypot(p.x - mark.b.x, p.y - mark.b.y) <= Math.max(16, 4.4 * mark.width);
      return segmentDistance(p, mark.a, mark.b) <= r + (nearHead ? 4 : 0);
    }
    case 'pen':
      if (mark.pts.length === 1) return Math.hypot(p.x - mark.pts[0].x, p.y - mark.pts[0].y) <= r;
      return mark.pts.slice(1).some((b, i) => segmentDistance(p, mark.pts[i], b) <= r);
    case 'step':
      return Math.hypot(p.x - mark.x, p.y - mark.y) <= mark.r + 2;
    case 'rect': {
      const box = markBox(mark, measure);
      const q = toBoxFrame(box, p);
      if (!contains(grow(box, r), q)) return false;
      if (mark.fill !== 'none') return true;
      const inner = grow(box, -r);
      return !(inner.w > 0 && inner.h > 0 && contains(inner, q));
    }
    case 'ellipse': {
      const box = markBox(mark, measure);
      const q = toBoxFrame(box, p);
      const ax = Math.max(box.w / 2, 0.5);
      const ay = Math.max(box.h / 2, 0.5);
      const dist = Math.hypot((q.x - (box.x + ax)) / ax, (q.y - (box.y + ay)) / ay);
      const half = Math.min(ax, ay);
      return mark.fill === 'none' ? Math.abs(dist - 1) * half <= r : dist <= 1 + r / half;
    }
    default: {
      const box = markBox(mark, measure);
      return contains(grow(box, 2), toBoxFrame(box, p));
    }
  }
}

// Blur first, then highlights, then the rest, each in list order.
export function drawingOrder(marks: Mark[]): Mark[] {
  return [
    ...marks.filter((m) => m.kind === 'blur'),
    ...marks.filter((m) => m.kind === 'highlight'),
    ...marks.filter((m) => m.kind !== 'blur' && m.kind !== 'highlight'),
  ];
}

// The topmost mark under the point.
export function markAt(marks: Mark[], p: Point, measure: (text: string, size: number) => number): Mark | null {
  const order = drawingOrder(marks);
  for (let i = order.length - 1; i >= 0; i--) if (hitsMark(order[i], p, measure)) return order[i];
  return null;
}

export function translateMark(mark: Mark, dx: number, dy: number): Mark {
  switch (mark.kind) {
    case 'arrow':
    case 'line':
      return { ...mark, a: { x: mark.a.x + dx, y: mark.a.y + dy }, b: { x: mark.b.x + dx, y: mark.b.y + dy } };
    case 'pen':
      return { ...mark, pts: mark.pts.map((p) => ({ x: p.x + dx, y: p.y + dy })) };
    default:
      return { ...mark, x: mark.x + dx, y: mark.y + dy };
  }
}

export function cloneMarks(marks: Mark[]): Mark[] {
  return structuredClone(marks);
}

// "[" and "]": text size by 2 within 10..160, step by 1 within 9..60, any stroke by 1 within 1..32.
export function bracketChange(kind: ToolId, options: ToolOptions, up: boolean): ToolOptions {
  const d = up ? 1 : -1;
  if (kind === 'text') return { ...options, size: Math.max(10, Math.min(160, options.size + 2 * d)) };
  if (kind === 'step') return { ...options, size: Math.max(9, Math.min(60, options.size + d)) };
  return { ...options, width: Math.max(1, Math.min(32, options.width + d)) };
}

// --- Undo --------------------------------------------------------------------------------------

export const UNDO_LIMIT = 200;

export class History {
  undo: Mark[][] = [];
  redo: Mark[][] = [];

  record(before: Mark[]) {
    this.undo.push(cloneMarks(before));
    if (this.undo.length > UNDO_LIMIT) this.undo.shift();
    this.redo = [];
  }
  back(current: Mark[]): Mark[] | null {
    const previous = this.undo.pop();
    if (!previous) return null;
    this.redo.push(cloneMarks(current));
    return previous;
  }
  forward(current: Mark[]): Mark[] | null {
    const next = this.redo.pop();
    if (!next) return null;
    this.undo.push(cloneMarks(current));
    return next;
  }
  clear() {
    this.undo = [];
    this.redo = [];
  }
}

// --- Placement -----------------------------------------------------------------------------------

export const EDIT_BAR = { w: 690, h: 112 };
export const READY_BAR = { w: 880, h: 70 };

export function toolbarPosition(
  region: Rect,
  bar: { w: number; h: number },
  win: { w: number; h: number },
  offset: Point,
): Point {
  let x = region.x + region.w / 2 - bar.w / 2;
  x = Math.max(12, x);
  x = Math.min(win.w - 12 - bar.w, x);
  let y: number;
  if (region.y + region.h + 14 + bar.h <= win.h) y = region.y + region.h + 14;
  else if (region.y - 14 - bar.h >= 0) y = region.y - 14 - bar.h;
  else y = region.y + region.h - 16 - bar.h;
  return { x: x + offset.x, y: y + offset.y };
}

// The top of the region's size label: 30 px above it, or 8 px inside when it is near the top.
export function sizeLabelTop(region: Rect): number {
  return region.y < 34 ? region.y + 8 : region.y - 30;
}

// The selected-mark bar (156 wide) above the box, or below it without room, 8 px inside the window.
export function markBarPosition(box: Rect, hasRotation: boolean, win: { w: number; h: number }): Point {
  const width = 156;
  const above = box.y - 50 - (hasRotation ? 34 : 0);
  const y = above > 4 ? above : box.y + box.h + 14;
  const x = Math.max(8, Math.min(win.w - 8 - width, box.x + box.w / 2 - width / 2));
  return { x, y: Math.max(8, Math.min(win.h - 8 - 36, y)) };
}

// The loupe's box (140 x 176) 22 px right of and below the pointer, flipped to stay in the window.
export function loupePosition(p: Point, win: { w: number; h: number }): Point {
  const x = p.x + 22 + 140 > win.w ? p.x - 22 - 140 : p.x + 22;
  const y = p.y + 22 + 176 > win.h ? p.y - 22 - 176 : p.y + 22;
  return { x, y };
}

// --- The pixel body ----------------------------------------------------------------------------

export function bodySize(region: Rect, ratio: number): { width: number; height: number } {
  return { width: Math.max(1, Math.round(region.w * ratio)), height: Math.max(1, Math.round(region.h * ratio)) };
}

export function recordRequest(region: Rect, ratio: number): Rect {
  return {
    x: Math.round(region.x * ratio),
    y: Math.round(region.y * ratio),
    w: Math.round(region.w * ratio),
    h: Math.round(region.h * ratio),
  };
}

// --- Colours -----------------------------------------------------------------------------------

export function hex(r: number, g: number, b: number): string {
  return '#' + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
}

export function parseHex(text: string): string | null {
  const match = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  return match ? '#' + match[1].toLowerCase() : null;
}

export function rgbOf(color: string): [number, number, number] {
  const value = parseInt(color.slice(1), 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

// The text colour on a mark of this colour (WCAG relative luminance above 0.45: dark).
export function contrastColor(color: string): string {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = rgbOf(color);
  const luminance = 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  return luminance > 0.45 ? '#0b0f1c' : '#ffffff';
}

export function hsvToHex(h: number, s: number, v: number): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return v - v * s * Math.max(0, Math.min(k, 4 - k, 1));
  };
  return hex(f(5) * 255, f(3) * 255, f(1) * 255);
}

export function hexToHsv(color: string): { h: number; s: number; v: number } {
  const [r, g, b] = rgbOf(color).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) {
    if (max === r) h = 60 * (((g - b) / d) % 6);
    else if (max === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
  }
  return { h: (h + 360) % 360, s: max === 0 ? 0 : d / max, v: max };
}
