// The screenshot overlay's phases and what a pointer does in each: picking a window or dragging
// out an area, moving and resizing it, and drawing, moving and reshaping the marks on it.
import type { MarkEditor } from './markEditor.svelte';
import { contains, rectBetween, type Point, type Rect } from './markup/geometry';
import { dragHandle, markHandleAt } from './markup/handles';
import type { Mark } from './markup/index';
import { markAt, markTool, toolOf, translateMark } from './markup/marks';
import type { TextMark } from './markup/text';
import {
  acceptedArea,
  handleCursor,
  hex,
  hoveredWindow,
  isDrag,
  regionHandleAt,
  resizeRegion,
  type HandleId,
  type Opening,
  type OverlayWindow,
} from './shot';

export type Phase = 'idle' | 'select' | 'ready' | 'edit';
export type CaptureMode = 'shot' | 'record';
export type Drag =
  | { kind: 'pick'; start: Point; dragging: boolean }
  | { kind: 'region'; handle: HandleId | 'move'; start: Rect; from: Point }
  | { kind: 'handle'; id: number; handle: string; before: Mark[]; start: Mark; from: Point }
  | { kind: 'move'; id: number; before: Mark[]; start: Mark; from: Point; moved: boolean }
  | { kind: 'create'; start: Point; before: Mark[] }
  | { kind: 'dock'; from: Point; start: Point };

export type PointerInput = Pick<PointerEvent, 'clientX' | 'clientY' | 'button' | 'ctrlKey' | 'shiftKey' | 'altKey'>;

export interface StageDeps {
  editor: MarkEditor;
  measure: (text: string, size: number) => number;
  // The frozen picture's colour under a point.
  pixel: (p: Point) => [number, number, number];
  // A text mark being typed, once its box is on the page.
  startText: (mark: TextMark, before: Mark[]) => void;
  cancel: () => void;
}

const point = (event: Pick<PointerEvent, 'clientX' | 'clientY'>): Point => ({ x: event.clientX, y: event.clientY });

export class ShotStage {
  phase = $state<Phase>('idle');
  mode = $state<CaptureMode>('shot');
  // Whether the bar to switch between a shot and a recording is offered.
  bar = $state(false);
  windows = $state<OverlayWindow[]>([]);
  hovered = $state(-1);
  cursor = $state<Point>({ x: -100, y: -100 });
  region = $state<Rect | null>(null);
  drag = $state.raw<Drag | null>(null);
  // How far the toolbar was dragged from its place.
  offset = $state<Point>({ x: 0, y: 0 });
  inner = $state({ w: 0, h: 0 });
  pointerShape = $state('default');
  pickerOpen = $state(false);
  eyedropper = $state(false);
  // A shot or recording is being handed over: nothing more is taken.
  busy = false;

  readonly whole = $derived<Rect>({ x: 0, y: 0, w: this.inner.w, h: this.inner.h });
  readonly shown = $derived<Rect | null>(
    this.region ?? (this.phase === 'select' && this.hovered >= 0 ? this.windows[this.hovered] : null),
  );
  readonly stageCursor = $derived(
    this.drag?.kind === 'region'
      ? handleCursor(this.drag.handle === 'move' ? null : this.drag.handle)
      : this.phase === 'select' || this.eyedropper
        ? 'crosshair'
        : this.pointerShape,
  );
  readonly picking = $derived(this.drag?.kind === 'pick' && this.drag.dragging);
  // The toolbars are hidden while anything but the toolbar itself is dragged.
  readonly toolbarShown = $derived(!!this.region && (!this.drag || this.drag.kind === 'dock'));

  constructor(private readonly deps: StageDeps) {}

  private get editor(): MarkEditor {
    return this.deps.editor;
  }

  reset() {
    this.region = null;
    this.drag = null;
    this.editor.reset();
    this.pickerOpen = false;
    this.eyedropper = false;
    this.busy = false;
    this.offset = { x: 0, y: 0 };
    this.hovered = -1;
  }

  open(opening: Opening, inner: { w: number; h: number }) {
    this.inner = inner;
    this.windows = opening.windows;
    this.mode = opening.mode;
    this.bar = opening.bar;
    this.reset();
    this.cursor = opening.cursor;
    this.hovered = hoveredWindow(this.windows, this.cursor);
    this.phase = 'select';
  }

  close() {
    this.phase = 'idle';
    this.reset();
  }

  accept(area: Rect) {
    this.region = area;
    this.phase = this.mode === 'shot' ? 'edit' : 'ready';
  }

  newArea() {
    this.editor.finishText();
    this.region = null;
    this.editor.selectedId = null;
    this.phase = 'select';
  }

  // False when already in that mode.
  switchMode(next: CaptureMode): boolean {
    if (next === this.mode) return false;
    this.mode = next;
    if (this.phase === 'edit' && next === 'record') {
      this.phase = 'ready';
      this.editor.selectedId = null;
    } else if (this.phase === 'ready' && next === 'shot') {
      this.phase = 'edit';
    }
    return true;
  }

  // Escape while an area is dragged out drops that area; false when none is.
  dropPick(): boolean {
    if (!this.picking) return false;
    this.drag = null;
    this.region = null;
    return true;
  }

  pointerDown(event: PointerInput) {
    const p = point(event);
    this.cursor = p;
    if (event.button === 2) {
      this.rightButton();
      return;
    }
    if (event.button !== 0) return;
    const region = this.region;
    if (this.phase === 'select') {
      this.drag = { kind: 'pick', start: p, dragging: false };
      return;
    }
    if (this.phase === 'ready' && region) {
      const handle = regionHandleAt(region, p);
      if (handle) this.drag = { kind: 'region', handle, start: { ...region }, from: p };
      else if (contains(region, p)) this.drag = { kind: 'region', handle: 'move', start: { ...region }, from: p };
      return;
    }
    if (this.phase !== 'edit' || !region) return;
    if (this.eyedropper) {
      const [r, g, b] = this.deps.pixel(p);
      this.eyedropper = false;
      this.editor.changeOption({ color: hex(r, g, b) });
      return;
    }
    this.markPointerDown(event, p, region);
  }

  private markPointerDown(event: PointerInput, p: Point, region: Rect) {
    const editor = this.editor;
    if (editor.editingId !== null) {
      editor.finishText();
      return;
    }
    const selected = editor.selected;
    const handle = selected && markHandleAt(selected, p, this.deps.measure);
    if (handle && selected) {
      this.drag = { kind: 'handle', id: selected.id, handle, before: editor.marks, start: selected, from: p };
      return;
    }
    const regionHandle = regionHandleAt(region, p);
    if (regionHandle) {
      this.drag = { kind: 'region', handle: regionHandle, start: { ...region }, from: p };
      return;
    }
    const tool = editor.tool;
    if (!event.ctrlKey || tool === 'select') {
      const hit = markAt(editor.marks, p, this.deps.measure);
      if (hit) {
        editor.select(hit);
        this.drag = { kind: 'move', id: hit.id, before: editor.marks, start: hit, from: p, moved: false };
        return;
      }
    }
    if (tool === 'select' || !contains(region, p)) {
      editor.selectedId = null;
      return;
    }
    const mark = editor.create(tool, p);
    const before = editor.marks;
    switch (markTool(tool).creation) {
      case 'click':
        editor.commit([...before, mark], before);
        editor.selectedId = mark.id;
        this.drag = { kind: 'move', id: mark.id, before: editor.marks, start: mark, from: p, moved: false };
        break;
      case 'text':
        editor.marks = [...before, mark];
        this.deps.startText(mark as TextMark, before);
        break;
      case 'drag':
        editor.selectedId = null;
        editor.drawing = mark;
        this.drag = { kind: 'create', start: p, before };
        break;
    }
  }

  pointerMove(event: PointerInput) {
    const p = point(event);
    this.cursor = p;
    const d = this.drag;
    if (!d) {
      this.hover(p);
      return;
    }
    const editor = this.editor;
    switch (d.kind) {
      case 'pick':
        if (!d.dragging && isDrag(d.start, p)) this.drag = { ...d, dragging: true };
        if (d.dragging || isDrag(d.start, p)) this.region = rectBetween(d.start, p);
        break;
      case 'region':
        if (d.handle === 'move') {
          const x = Math.max(0, Math.min(this.inner.w - d.start.w, d.start.x + p.x - d.from.x));
          const y = Math.max(0, Math.min(this.inner.h - d.start.h, d.start.y + p.y - d.from.y));
          this.region = { ...d.start, x, y };
        } else this.region = resizeRegion(d.start, d.handle, p, this.inner);
        break;
      case 'move': {
        let dx = p.x - d.from.x;
        let dy = p.y - d.from.y;
        if (event.shiftKey) {
          if (Math.abs(dx) > Math.abs(dy)) dy = 0;
          else dx = 0;
        }
        const moved = d.moved || Math.hypot(dx, dy) > 1;
        this.drag = { ...d, moved };
        editor.move(d.id, translateMark(d.start, dx, dy));
        break;
      }
      case 'handle':
        editor.move(d.id, dragHandle(d.start, d.handle, p, event.shiftKey, this.deps.measure));
        break;
      case 'create': {
        const m = editor.drawing;
        if (m) editor.drawing = toolOf(m).drawTo(m, d.start, p, { shift: event.shiftKey, alt: event.altKey });
        break;
      }
      case 'dock':
        this.offset = { x: d.start.x + p.x - d.from.x, y: d.start.y + p.y - d.from.y };
        break;
    }
  }

  private hover(p: Point) {
    const region = this.region;
    if (this.phase === 'select') this.hovered = hoveredWindow(this.windows, p);
    else if (region && (this.phase === 'edit' || this.phase === 'ready')) {
      const handle = regionHandleAt(region, p);
      this.pointerShape = handle
        ? handleCursor(handle)
        : this.phase === 'ready' && contains(region, p)
          ? 'move'
          : 'default';
    }
  }

  pointerUp(event: PointerInput) {
    const d = this.drag;
    if (!d) return;
    this.drag = null;
    const p = point(event);
    const editor = this.editor;
    switch (d.kind) {
      case 'pick': {
        if (d.dragging) {
          const area = acceptedArea(rectBetween(d.start, p), null, this.whole);
          if (area) this.accept(area);
          else this.region = null;
        } else {
          this.accept(acceptedArea(null, this.hovered >= 0 ? this.windows[this.hovered] : null, this.whole)!);
        }
        break;
      }
      case 'move': {
        const movedMark = editor.marks.find((m) => m.id === d.id);
        if (d.moved && movedMark) editor.commit(editor.marks, d.before);
        break;
      }
      case 'handle':
        editor.commit(editor.marks, d.before);
        break;
      case 'create':
        editor.finishDrawing(d.before);
        break;
    }
  }

  // Steps back one thing: the picking, the text typed, the selection, then the area.
  rightButton() {
    const editor = this.editor;
    if (this.phase === 'select') this.deps.cancel();
    else if (editor.editingId !== null) editor.finishText();
    else if (editor.selectedId !== null) editor.selectedId = null;
    else this.newArea();
  }

  doubleClick(event: Pick<MouseEvent, 'clientX' | 'clientY'>) {
    if (this.phase !== 'edit') return;
    const hit = markAt(this.editor.marks, point(event), this.deps.measure);
    if (hit && hit.kind === 'text') this.deps.startText(hit, this.editor.marks);
  }

  startDock(event: Pick<PointerEvent, 'clientX' | 'clientY'>) {
    this.drag = { kind: 'dock', from: point(event), start: { ...this.offset } };
  }
}
