import { describe, expect, it } from 'vitest';
import { MarkEditor } from '../../src/lib/markEditor.svelte';
import type { BoxMark } from '../../src/lib/markup/boxes';
import { MARK_TOOLS } from '../../src/lib/markup/index';
import { drawingOrder, markTool, TOOLS, toolForKey } from '../../src/lib/markup/marks';
import type { TextMark } from '../../src/lib/markup/text';

class MemoryStorage {
  items = new Map<string, string>();
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
}

// A mark of the kind dragged out from (10, 10) to (110, 60), kept in the list.
function drawn(editor: MarkEditor, kind: 'rect' | 'blur' | 'arrow' | 'pen') {
  const before = editor.marks;
  editor.drawing = editor.create(kind, { x: 10, y: 10 });
  const tool = markTool(kind);
  editor.drawing = tool.drawTo(editor.drawing, { x: 10, y: 10 }, { x: 60, y: 35 }, { shift: false, alt: false });
  editor.drawing = tool.drawTo(editor.drawing, { x: 10, y: 10 }, { x: 110, y: 60 }, { shift: false, alt: false });
  editor.finishDrawing(before);
  return editor.marks[editor.marks.length - 1];
}

describe('the mark-up tools', () => {
  it('each has a key of its own and a place in the toolbar, after Select', () => {
    const keys = TOOLS.flatMap((t) => [t.key, ...(t.otherKeys ?? [])]);
    expect(new Set(keys).size).toBe(keys.length);
    expect(TOOLS.map((t) => t.id)).toEqual(['select', ...MARK_TOOLS.map((t) => t.kind)]);
    for (const t of TOOLS) expect(toolForKey(t.key.toLowerCase())).toBe(t.id);
  });

  it('draws blur first, then highlights, then the rest, each in list order', () => {
    const editor = new MarkEditor(null);
    const [rect, blur, arrow] = [drawn(editor, 'rect'), drawn(editor, 'blur'), drawn(editor, 'arrow')];
    const highlight = editor.create('highlight', { x: 0, y: 0 });
    expect(drawingOrder([rect, highlight, blur, arrow]).map((m) => m.kind)).toEqual([
      'blur',
      'highlight',
      'rect',
      'arrow',
    ]);
  });
});

describe('editing the marks', () => {
  it('an option changed on the selected mark is stored for its kind and undone in one step', () => {
    const storage = new MemoryStorage();
    const editor = new MarkEditor(storage as unknown as Storage);
    const rect = drawn(editor, 'rect');
    editor.chooseTool('select');
    editor.select(rect);
    editor.changeOption({ color: '#30d158', fill: 'solid', size: 40 });
    const changed = editor.marks[0] as BoxMark;
    expect([changed.color, changed.fill]).toEqual(['#30d158', 'solid']);
    // A rectangle has no size: the option is kept, the mark takes none.
    expect('size' in changed).toBe(false);
    expect(JSON.parse(storage.getItem('capture.prefs')!).rect.color).toBe('#30d158');
    editor.undo();
    expect((editor.marks[0] as BoxMark).color).toBe('#ff3b30');
    expect(editor.canRedo).toBe(true);
  });

  it('"]" grows a text by 2 and a stroke by 1, within their bounds', () => {
    const editor = new MarkEditor(null);
    editor.chooseTool('text');
    editor.bracket(true);
    expect(editor.options.text.size).toBe(28);
    editor.chooseTool('pen');
    for (let i = 0; i < 40; ++i) editor.bracket(true);
    expect(editor.options.pen.width).toBe(32);
  });

  it('the drop shadow is not given to a blur', () => {
    const editor = new MarkEditor(null);
    const blur = drawn(editor, 'blur');
    editor.select(blur);
    editor.toggleShadow();
    expect(editor.shadow).toBe(false);
    expect(editor.marks[0].shadow).toBe(true);
    expect(editor.canUndo).toBe(true);
  });

  it('a mark too small to see is not kept', () => {
    const editor = new MarkEditor(null);
    editor.drawing = editor.create('rect', { x: 10, y: 10 });
    editor.finishDrawing([]);
    expect(editor.marks).toEqual([]);
    expect(editor.canUndo).toBe(false);
  });

  it('a text left empty is dropped, and one typed is one undo step', () => {
    const editor = new MarkEditor(null);
    const first = editor.create('text', { x: 20, y: 20 }) as TextMark;
    editor.marks = [first];
    editor.startText(first, []);
    editor.finishText();
    expect(editor.marks).toEqual([]);
    const second = editor.create('text', { x: 20, y: 20 }) as TextMark;
    editor.marks = [second];
    editor.startText(second, []);
    editor.typeText('GG');
    editor.finishText();
    expect((editor.marks[0] as TextMark).text).toBe('GG');
    editor.undo();
    expect(editor.marks).toEqual([]);
  });

  it('a duplicate lands 16 px down and right, selected, and goes with one delete', () => {
    const editor = new MarkEditor(null);
    const pen = drawn(editor, 'pen');
    editor.select(pen);
    editor.duplicate();
    expect(editor.selected?.id).not.toBe(pen.id);
    expect(editor.selected && 'pts' in editor.selected && editor.selected.pts[0]).toEqual({ x: 26, y: 26 });
    editor.deleteSelected();
    expect(editor.marks.map((m) => m.id)).toEqual([pen.id]);
  });
});
