import { describe, expect, it } from 'vitest';
import { MarkEditor } from '../../src/lib/markEditor.svelte';
import type { Point } from '../../src/lib/markup/geometry';
import { DEFAULT_REC, type Opening } from '../../src/lib/shot';
import { ShotStage, type CaptureMode, type PointerInput } from '../../src/lib/shotStage.svelte';

const SCREEN = { w: 1280, h: 800 };
const WINDOW = { x: 100, y: 100, w: 400, h: 300, title: 'Game' };

// A stage opened on a 1280×800 screen holding one window, the pointer away from it.
function opened(mode: CaptureMode = 'shot') {
  const editor = new MarkEditor(null);
  const cancels: number[] = [];
  const typed: number[] = [];
  const stage = new ShotStage({
    editor,
    measure: (text, size) => text.length * size * 0.6,
    pixel: () => [255, 0, 128],
    startText: (mark) => typed.push(mark.id),
    cancel: () => cancels.push(1),
  });
  const opening: Opening = {
    stamp: 1,
    width: SCREEN.w,
    height: SCREEN.h,
    mode,
    bar: true,
    windows: [WINDOW],
    cursor: { x: 900, y: 700 },
    rec: { ...DEFAULT_REC },
  };
  stage.open(opening, SCREEN);
  return { stage, editor, cancels, typed };
}

const at = (p: Point, extra: Partial<PointerInput> = {}): PointerInput => ({
  clientX: p.x,
  clientY: p.y,
  button: 0,
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  ...extra,
});

// A press at `from`, moves through `through`, and the release at the last of them.
function dragged(stage: ShotStage, from: Point, ...through: Point[]) {
  stage.pointerDown(at(from));
  for (const p of through) stage.pointerMove(at(p));
  stage.pointerUp(at(through.at(-1) ?? from));
}

// A stage in the edit phase on the area (200, 200) 600×400.
function editing() {
  const s = opened();
  dragged(s.stage, { x: 200, y: 200 }, { x: 500, y: 400 }, { x: 800, y: 600 });
  return s;
}

describe('the screenshot overlay stage', () => {
  it('a click takes the window under the pointer, or the whole screen off any window', () => {
    for (const [mode, click, area, phase] of [
      ['shot', { x: 200, y: 200 }, { x: 100, y: 100, w: 400, h: 300 }, 'edit'],
      ['record', { x: 200, y: 200 }, { x: 100, y: 100, w: 400, h: 300 }, 'ready'],
      ['shot', { x: 900, y: 700 }, { x: 0, y: 0, w: 1280, h: 800 }, 'edit'],
    ] as const) {
      const { stage } = opened(mode);
      stage.pointerMove(at(click));
      expect(stage.shown).toEqual(click.x < 500 ? WINDOW : null);
      dragged(stage, click);
      expect([stage.phase, stage.region]).toEqual([phase, area]);
    }
  });

  it('a drag takes the area dragged out; one too thin to use is dropped and the picking goes on', () => {
    const { stage } = opened();
    stage.pointerDown(at({ x: 300, y: 300 }));
    stage.pointerMove(at({ x: 302, y: 301 }));
    expect([stage.picking, stage.region]).toEqual([false, null]);
    stage.pointerMove(at({ x: 310, y: 302 }));
    expect(stage.picking).toBe(true);
    stage.pointerUp(at({ x: 310, y: 302 }));
    expect([stage.phase, stage.region]).toEqual(['select', null]);
    dragged(stage, { x: 300, y: 300 }, { x: 250.4, y: 420.6 });
    expect([stage.phase, stage.region]).toEqual(['edit', { x: 250, y: 300, w: 50, h: 121 }]);
  });

  it('Escape while dragging drops the area being dragged out, and only then', () => {
    const { stage } = opened();
    expect(stage.dropPick()).toBe(false);
    stage.pointerDown(at({ x: 300, y: 300 }));
    stage.pointerMove(at({ x: 400, y: 400 }));
    expect(stage.dropPick()).toBe(true);
    expect([stage.drag, stage.region, stage.phase]).toEqual([null, null, 'select']);
  });

  it('an area about to be recorded moves within the screen, and its edges resize it', () => {
    const { stage } = opened('record');
    stage.pointerMove(at({ x: 200, y: 200 }));
    dragged(stage, { x: 200, y: 200 });
    dragged(stage, { x: 300, y: 250 }, { x: 2000, y: -500 });
    expect(stage.region).toEqual({ x: 880, y: 0, w: 400, h: 300 });
    dragged(stage, { x: 1280, y: 150 }, { x: 1180, y: 150 });
    expect(stage.region).toEqual({ x: 880, y: 0, w: 300, h: 300 });
  });

  it('a mark dragged out is one undo step; moving it is one more, a click on it none', () => {
    const { stage, editor } = editing();
    editor.chooseTool('rect');
    dragged(stage, { x: 300, y: 300 }, { x: 350, y: 320 }, { x: 400, y: 360 });
    expect(editor.marks.map((m) => m.kind)).toEqual(['rect']);
    expect(editor.drawing).toBeNull();
    editor.undo();
    expect(editor.marks).toEqual([]);
    editor.redo();
    const placed = editor.marks[0];
    dragged(stage, { x: 350, y: 300 });
    expect([editor.selectedId, editor.marks[0]]).toEqual([placed.id, placed]);
    expect(stage.drag).toBeNull();
    dragged(stage, { x: 350, y: 300 }, { x: 380, y: 340 });
    expect(editor.marks[0]).not.toEqual(placed);
    editor.undo();
    expect(editor.marks[0]).toEqual(placed);
    editor.undo();
    expect(editor.marks).toEqual([]);
  });

  it('a text mark is typed where it is placed, and a double click types into it again', () => {
    const { stage, editor, typed } = editing();
    editor.chooseTool('text');
    stage.pointerDown(at({ x: 300, y: 300 }));
    expect(typed).toEqual([editor.marks[0].id]);
    stage.pointerUp(at({ x: 300, y: 300 }));
    stage.doubleClick(at({ x: 301, y: 301 }));
    expect(typed.length).toBe(2);
  });

  it('the eyedropper takes the colour under the pointer for the tool, once', () => {
    const { stage, editor } = editing();
    stage.eyedropper = true;
    dragged(stage, { x: 300, y: 300 });
    expect([stage.eyedropper, editor.current.color, editor.marks]).toEqual([false, '#ff0080', []]);
  });

  it('switching to a recording keeps the area and drops the selection; back to a shot edits it', () => {
    const { stage, editor } = editing();
    editor.chooseTool('rect');
    dragged(stage, { x: 300, y: 300 }, { x: 400, y: 360 });
    editor.select(editor.marks[0]);
    expect(stage.switchMode('shot')).toBe(false);
    expect(stage.switchMode('record')).toBe(true);
    expect([stage.phase, editor.selectedId, stage.region]).toEqual(['ready', null, { x: 200, y: 200, w: 600, h: 400 }]);
    stage.switchMode('shot');
    expect(stage.phase).toBe('edit');
  });

  it('the right button steps back: the selection, then the area, then the overlay', () => {
    const { stage, editor, cancels } = editing();
    editor.chooseTool('rect');
    dragged(stage, { x: 300, y: 300 }, { x: 400, y: 360 });
    editor.select(editor.marks[0]);
    const right = at({ x: 10, y: 10 }, { button: 2 });
    stage.pointerDown(right);
    expect([editor.selectedId, stage.phase]).toEqual([null, 'edit']);
    stage.pointerDown(right);
    expect([stage.phase, stage.region, cancels.length]).toEqual(['select', null, 0]);
    stage.pointerDown(right);
    expect(cancels.length).toBe(1);
  });

  it('the toolbar is dragged by its handle, and stays shown while it is', () => {
    const { stage } = editing();
    stage.startDock(at({ x: 500, y: 700 }));
    stage.pointerMove(at({ x: 460, y: 650 }));
    expect([stage.offset, stage.toolbarShown]).toEqual([{ x: -40, y: -50 }, true]);
    stage.pointerUp(at({ x: 460, y: 650 }));
    stage.startDock(at({ x: 0, y: 0 }));
    stage.pointerMove(at({ x: 10, y: 0 }));
    expect(stage.offset).toEqual({ x: -30, y: -50 });
  });
});
