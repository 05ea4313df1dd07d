// The mark-up tools, in toolbar order: a new tool is its own file and a line here.
import { arrow } from './arrow';
import { blur } from './blur';
import type { BoxMark } from './boxes';
import { ellipse } from './ellipse';
import type { LineMark } from './ends';
import { highlight } from './highlight';
import { line } from './line';
import { pen, type PenMark } from './pen';
import { rect } from './rect';
import { step, type StepMark } from './step';
import { text, type TextMark } from './text';
import type { MarkTool } from './tool';

export type Mark = LineMark | BoxMark | PenMark | TextMark | StepMark;

export const MARK_TOOLS: MarkTool<Mark>[] = [arrow, line, rect, ellipse, pen, highlight, text, step, blur];
