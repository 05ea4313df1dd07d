import { describe, expect, it } from 'vitest';
import type { BoxMark } from '../../src/lib/markup/boxes';
import type { Mark } from '../../src/lib/markup/index';
import { bracketChange, defaultOptions, hitsMark, keepsMark, toolForKey } from '../../src/lib/markup/marks';
import { contrastColor } from '../../src/lib/markup/paint';
import { nextStepNumber, type StepMark } from '../../src/lib/markup/step';
import {
  History,
  acceptedArea,
  bodySize,
  hoveredWindow,
  hsvToHex,
  hexToHsv,
  isDrag,
  loadPrefs,
  markBarPosition,
  parseHex,
  readOpening,
  regionHandleAt,
  sizeLabelTop,
  toolbarPosition,
} from '../../src/lib/shot';

const measure = (text: string, size: number) => text.length * size * 0.5;
const box = (extra: Partial<BoxMark> = {}): BoxMark => ({
  id: 1,
  kind: 'rect',
  color: '#ff3b30',
  width: 4,
  shadow: true,
  x: 100,
  y: 100,
  w: 200,
  h: 100,
  rot: 0,
  fill: 'none',
  pixelate: false,
  ...extra,
});
const step = (id: number, n: number): StepMark => ({
  id,
  kind: 'step',
  color: '#ff3b30',
  width: 4,
  shadow: true,
  x: 0,
  y: 0,
  r: 16,
  n,
});

describe('choosing the area', () => {
  it('converts the opening to layout pixels of a 1280-wide window for a 1920-wide frozen image', () => {
    const opening = readOpening(
      {
        stamp: 5,
        width: 1920,
        height: 1080,
        mode: 'record',
        bar: true,
        windows: [{ x: 300, y: 150, w: 600, h: 300, title: 'A' }],
        cursor: { x: 30, y: 60 },
      },
      1280,
    );
    expect(opening.windows[0]).toEqual({ x: 200, y: 100, w: 400, h: 200, title: 'A' });
    expect(opening.cursor).toEqual({ x: 20, y: 40 });
    expect(opening.mode).toBe('record');
    expect(opening.rec.fps).toBe(60);
    expect(hoveredWindow(opening.windows, { x: 600, y: 300 })).toBe(0);
    expect(hoveredWindow(opening.windows, { x: 601, y: 300 })).toBe(-1);
  });

  it('4 px is still a click and 5 px a drag', () => {
    expect(isDrag({ x: 10, y: 10 }, { x: 14, y: 10 })).toBe(false);
    expect(isDrag({ x: 10, y: 10 }, { x: 15, y: 10 })).toBe(true);
  });

  it('drops a 3 x 50 drag, keeps 4 x 4, and a click takes the hovered window or the whole window', () => {
    const whole = { x: 0, y: 0, w: 1280, h: 720 };
    expect(acceptedArea({ x: 0, y: 0, w: 3, h: 50 }, null, whole)).toBeNull();
    expect(acceptedArea({ x: 0.4, y: 0, w: 4, h: 4 }, null, whole)).toEqual({ x: 0, y: 0, w: 4, h: 4 });
    expect(acceptedArea(null, null, whole)).toEqual(whole);
    expect(acceptedArea(null, { x: 1, y: 2, w: 3.6, h: 4 }, whole)).toEqual({ x: 1, y: 2, w: 4, h: 4 });
  });

  it('grabs region handles within 8 px and edges within 4 px', () => {
    const r = { x: 100, y: 100, w: 200, h: 100 };
    expect(regionHandleAt(r, { x: 107, y: 93 })).toBe('nw');
    expect(regionHandleAt(r, { x: 200, y: 204 })).toBe('s');
    expect(regionHandleAt(r, { x: 150, y: 104 })).toBe('n');
    expect(regionHandleAt(r, { x: 150, y: 105 })).toBeNull();
  });
});

describe('marks', () => {
  it('a hollow rectangle is not hit in its middle, a filled one is', () => {
    expect(hitsMark(box(), { x: 200, y: 150 }, measure)).toBe(false);
    expect(hitsMark(box(), { x: 101, y: 150 }, measure)).toBe(true);
    expect(hitsMark(box({ fill: 'solid' }), { x: 200, y: 150 }, measure)).toBe(true);
    expect(hitsMark(box({ kind: 'ellipse' }), { x: 200, y: 150 }, measure)).toBe(false);
    expect(hitsMark(box({ kind: 'ellipse' }), { x: 300, y: 150 }, measure)).toBe(true);
  });

  it('a 3 x 40 rectangle is dropped and 4 x 4 kept; a line must be longer than 5 px', () => {
    expect(keepsMark(box({ w: 3, h: 40 }))).toBe(false);
    expect(keepsMark(box({ w: 4, h: 4 }))).toBe(true);
    const line: Mark = {
      id: 1,
      kind: 'line',
      color: '#fff',
      width: 4,
      shadow: false,
      a: { x: 0, y: 0 },
      b: { x: 5, y: 0 },
    };
    expect(keepsMark(line)).toBe(false);
  });

  it('steps 1 to 3 with 2 deleted give 4 next', () => {
    expect(nextStepNumber([step(1, 1), step(3, 3)])).toBe(4);
    expect(nextStepNumber([])).toBe(1);
  });

  it('"]" eleven times from 24 stops at 32', () => {
    let options = { ...defaultOptions().rect, width: 24 };
    for (let i = 0; i < 11; i++) options = bracketChange('rect', options, true);
    expect(options.width).toBe(32);
    let text = defaultOptions().text;
    for (let i = 0; i < 100; i++) text = bracketChange('text', text, false);
    expect(text.size).toBe(10);
  });

  it('201 changes undo 200', () => {
    const history = new History();
    let marks: Mark[] = [];
    for (let i = 0; i < 201; i++) {
      history.record(marks);
      marks = [...marks, step(i + 1, i + 1)];
    }
    let undone = 0;
    for (let back = history.back(marks); back; back = history.back(marks)) {
      marks = back;
      undone++;
    }
    expect(undone).toBe(200);
    expect(marks.length).toBe(1);
    expect(history.forward(marks)?.length).toBe(2);
  });
});

describe('placement and body', () => {
  it('a 101 x 67 region at ratio 1.5 sends 152 x 101 pixels', () => {
    const size = bodySize({ x: 0, y: 0, w: 101, h: 67 }, 1.5);
    expect(size).toEqual({ width: 152, height: 101 });
    expect(size.width * size.height * 4).toBe(61408);
  });

  it('puts the toolbar below the region, above it without room, else inside', () => {
    const win = { w: 1280, h: 720 };
    const bar = { w: 690, h: 112 };
    expect(toolbarPosition({ x: 100, y: 100, w: 200, h: 100 }, bar, win, { x: 0, y: 0 })).toEqual({ x: 12, y: 214 });
    expect(toolbarPosition({ x: 1000, y: 500, w: 200, h: 150 }, bar, win, { x: 0, y: 0 })).toEqual({ x: 578, y: 374 });
    expect(toolbarPosition({ x: 0, y: 0, w: 1280, h: 720 }, bar, win, { x: 5, y: 0 })).toEqual({ x: 300, y: 592 });
    expect(sizeLabelTop({ x: 0, y: 20, w: 1, h: 1 })).toBe(28);
    expect(sizeLabelTop({ x: 0, y: 100, w: 1, h: 1 })).toBe(70);
    expect(markBarPosition({ x: 100, y: 200, w: 100, h: 50 }, false, win)).toEqual({ x: 72, y: 150 });
  });
});

describe('tools, colours and storage', () => {
  it('keys choose tools, C and O the ellipse', () => {
    expect(toolForKey('a')).toBe('arrow');
    expect(toolForKey('O')).toBe('ellipse');
    expect(toolForKey('c')).toBe('ellipse');
    expect(toolForKey('z')).toBeNull();
  });

  it('reads stored options over the defaults and falls back on bad storage', () => {
    const store = new Map([
      ['capture.prefs', JSON.stringify({ rect: { width: 9 } })],
      ['capture.shadow', 'false'],
      ['capture.tool', 'rect'],
    ]);
    const prefs = loadPrefs({ getItem: (k: string) => store.get(k) ?? null });
    expect(prefs.options.rect.width).toBe(9);
    expect(prefs.options.rect.color).toBe('#ff3b30');
    expect(prefs.shadow).toBe(false);
    expect(prefs.tool).toBe('rect');
    const bad = loadPrefs({
      getItem: (k: string) => (k === 'capture.prefs' ? '{' : k === 'capture.tool' ? 'laser' : null),
    });
    expect(bad.options).toEqual(defaultOptions());
    expect(bad.tool).toBe('arrow');
    expect(bad.shadow).toBe(true);
  });

  it('converts colours', () => {
    expect(parseHex('FF3B30')).toBe('#ff3b30');
    expect(parseHex('#ff3b3')).toBeNull();
    expect(contrastColor('#ffd60a')).toBe('#0b0f1c');
    expect(contrastColor('#ff3b30')).toBe('#ffffff');
    const hsv = hexToHsv('#0a84ff');
    expect(hsvToHex(hsv.h, hsv.s, hsv.v)).toBe('#0a84ff');
  });
});
