// The screenshot overlay's marks as the user edits them: the list with its undo history, the
// selection, the text being typed, and the chosen tool with its options, kept in browser storage.
import type { Point } from './markup/geometry';
import type { Mark } from './markup/index';
import {
  bracketChange,
  keepsMark,
  newMark,
  optionPatch,
  optionsOfMark,
  toolEntry,
  toolOf,
  translateMark,
  type MarkKind,
  type ToolId,
} from './markup/marks';
import type { TextMark } from './markup/text';
import type { ToolOptions } from './markup/tool';
import { History, loadPrefs, savePrefs } from './shot';

export class MarkEditor {
  marks = $state.raw<Mark[]>([]);
  // The mark being dragged out, not yet in the list.
  drawing = $state.raw<Mark | null>(null);
  selectedId = $state<number | null>(null);
  editingId = $state<number | null>(null);
  canUndo = $state(false);
  canRedo = $state(false);
  tool = $state<ToolId>('arrow');
  options = $state<Record<ToolId, ToolOptions>>({} as Record<ToolId, ToolOptions>);
  shadow = $state(true);

  readonly selected = $derived(this.marks.find((m) => m.id === this.selectedId) ?? null);
  // The selected mark's kind, else the tool's: the one the option row shows.
  readonly currentKind = $derived<ToolId>(this.selected ? this.selected.kind : this.tool);
  readonly current = $derived(this.options[this.currentKind]);
  readonly editing = $derived(
    this.marks.find((m) => m.id === this.editingId && m.kind === 'text') as TextMark | undefined,
  );

  private readonly history = new History();
  private editingBefore: Mark[] = [];
  private nextId = 1;

  constructor(private readonly storage: Storage | null) {
    const stored = loadPrefs(storage);
    this.tool = stored.tool;
    this.options = stored.options;
    this.shadow = stored.shadow;
  }

  reset() {
    this.marks = [];
    this.drawing = null;
    this.selectedId = null;
    this.editingId = null;
    this.history.clear();
    this.updateHistory();
  }

  private updateHistory() {
    this.canUndo = this.history.undo.length > 0;
    this.canRedo = this.history.redo.length > 0;
  }

  commit(next: Mark[], before: Mark[] = this.marks) {
    this.history.record(before);
    this.marks = next;
    this.updateHistory();
  }

  undo() {
    this.finishText();
    this.restore(this.history.back(this.marks));
  }

  redo() {
    this.restore(this.history.forward(this.marks));
  }

  private restore(marks: Mark[] | null) {
    if (!marks) return;
    this.marks = marks;
    if (!marks.some((m) => m.id === this.selectedId)) this.selectedId = null;
    this.updateHistory();
  }

  private storePrefs() {
    savePrefs(this.storage, {
      options: $state.snapshot(this.options) as Record<ToolId, ToolOptions>,
      shadow: this.shadow,
      tool: this.tool,
    });
  }

  private changeSelected(change: (mark: Mark) => Mark) {
    const selected = this.selected;
    if (!selected) return;
    this.commit(this.marks.map((m) => (m.id === selected.id ? change(m) : m)));
  }

  // The option row's value while a control is dragged, before it is committed.
  preview(change: Partial<ToolOptions>) {
    this.options[this.currentKind] = { ...this.current, ...change };
  }

  // A committed option change: stored for the kind, applied to the selected mark, saved.
  changeOption(change: Partial<ToolOptions>) {
    this.options[this.currentKind] = { ...this.options[this.currentKind], ...change };
    const patch = this.selected ? optionPatch(this.selected, change) : {};
    if (Object.keys(patch).length > 0) this.changeSelected((m) => ({ ...m, ...patch }) as Mark);
    this.storePrefs();
  }

  // "[" and "]": the size or stroke of the tool or the selected mark.
  bracket(up: boolean) {
    const { option } = toolEntry(this.currentKind).bracket;
    const next = bracketChange(this.currentKind, this.options[this.currentKind], up);
    this.changeOption({ [option]: next[option] });
  }

  chooseTool(id: ToolId) {
    this.tool = id;
    if (id !== 'select') this.selectedId = null;
    this.storePrefs();
  }

  select(mark: Mark) {
    this.selectedId = mark.id;
    this.options[mark.kind] = optionsOfMark(mark, this.options[mark.kind]);
  }

  toggleShadow() {
    this.shadow = !this.shadow;
    const shadow = this.shadow;
    if (this.selected && toolOf(this.selected).shadow) this.changeSelected((m) => ({ ...m, shadow }));
    this.storePrefs();
  }

  // A new mark of the kind at the point, with the kind's options.
  create(kind: MarkKind, p: Point): Mark {
    const o = this.options[kind];
    return newMark(kind, { id: this.nextId++, color: o.color, width: o.width, shadow: this.shadow }, p, o, this.marks);
  }

  move(id: number, to: Mark) {
    this.marks = this.marks.map((m) => (m.id === id ? to : m));
  }

  nudge(dx: number, dy: number) {
    this.changeSelected((m) => translateMark(m, dx, dy));
  }

  duplicate() {
    const selected = this.selected;
    if (!selected) return;
    const copy = { ...translateMark(structuredClone(selected), 16, 16), id: this.nextId++ };
    this.commit([...this.marks, copy]);
    this.selectedId = copy.id;
  }

  bringToFront() {
    const selected = this.selected;
    if (selected) this.commit([...this.marks.filter((m) => m.id !== selected.id), selected]);
  }

  sendToBack() {
    const selected = this.selected;
    if (selected) this.commit([selected, ...this.marks.filter((m) => m.id !== selected.id)]);
  }

  deleteSelected() {
    const selected = this.selected;
    if (!selected) return;
    this.commit(this.marks.filter((m) => m.id !== selected.id));
    this.selectedId = null;
  }

  // Typing into a text mark: `before` is the list to undo to once it is done.
  startText(mark: TextMark, before: Mark[]) {
    this.editingBefore = before;
    this.editingId = mark.id;
    this.selectedId = mark.id;
  }

  typeText(text: string) {
    this.marks = this.marks.map((m) => (m.id === this.editingId && m.kind === 'text' ? { ...m, text } : m));
  }

  // An empty text is dropped; a text that changed nothing adds no undo step.
  finishText() {
    if (this.editingId === null) return;
    const id = this.editingId;
    this.editingId = null;
    const mark = this.marks.find((m) => m.id === id);
    let next = this.marks;
    if (mark && mark.kind === 'text' && mark.text === '') {
      next = this.marks.filter((m) => m.id !== id);
      if (this.selectedId === id) this.selectedId = null;
    }
    const unchanged = JSON.stringify(next) === JSON.stringify(this.editingBefore);
    if (unchanged && this.history.undo.length > 0) {
      this.marks = next;
      return;
    }
    this.commit(next, this.editingBefore);
  }

  // The mark dragged out is kept (and selected) when it is big enough; `before` is the list at the press.
  finishDrawing(before: Mark[]) {
    const m = this.drawing;
    this.drawing = null;
    if (!m || !keepsMark(m)) return;
    this.commit([...this.marks, m], before);
    this.selectedId = m.id;
  }
}
