// The screenshot overlay's rules: choosing the area, the stored tool options, undo, placement of
// the toolbars, and the size of the pixel body. The marks and their tools are in markup/; the view
// is ShotOverlay.svelte.
import { contains, rectBetween, type Point, type Rect } from './markup/geometry';
import type { Mark } from './markup/index';
import { cloneMarks, defaultOptions, TOOLS, type ToolId } from './markup/marks';
import { rgbOf } from './markup/paint';
import type { ToolOptions } from './markup/tool';

export const PALETTE = ['#ff3b30', '#ff9f0a', '#ffd60a', '#30d158', '#0a84ff', '#bf5af2', '#ffffff', '#1c1c1e'];

export const ONLINE_OPTIONS = [
  { value: '', label: 'Full quality', hint: 'No size limit' },
  { value: 'discord', label: 'Discord · 10 MB', hint: 'Also saves a copy under 10 MB' },
  { value: 'messenger', label: 'Messenger · 25 MB', hint: 'Facebook / Messenger limit' },
  { value: 'nitro', label: 'Nitro Basic · 50 MB', hint: 'Discord Nitro Basic limit' },
];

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

// The first window, topmost first, under the point; -1 for none.
export function hoveredWindow(windows: Rect[], p: Point): number {
  return windows.findIndex((w) => contains(w, p));
}

// --- Choosing the area ---------------------------------------------------------------------------

// A press becomes a drag once it moved more than 4 px.
export function isDrag(start: Point, p: Point): boolean {
  return Math.abs(p.x - start.x) > 4 || Math.abs(p.y - start.y) > 4;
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
