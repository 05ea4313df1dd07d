import { describe, expect, it } from 'vitest';
import {
  applySuggestion,
  choose,
  completeRules,
  hasPair,
  heroHint,
  KEY_CATALOGUE,
  keyName,
  keyOfPress,
  rowSentence,
  SUGGESTIONS,
  type RemapRow,
} from '../../src/lib/keymap';

const row = (id: number, from: number, to: number, enabled = true): RemapRow => ({ id, from, to, enabled });

describe('key catalogue', () => {
  it('holds 123 keys with distinct codes', () => {
    expect(KEY_CATALOGUE).toHaveLength(123);
    expect(new Set(KEY_CATALOGUE.map((k) => k.vk)).size).toBe(123);
    expect(new Set(KEY_CATALOGUE.map((k) => k.code)).size).toBe(123);
  });

  it('reads presses by their physical code', () => {
    const cases: [string, number][] = [
      ['NumpadEnter', 13],
      ['Escape', 27],
      ['Tab', 9],
      ['CapsLock', 20],
      ['KeyQ', 81],
      ['Digit0', 48],
      ['Numpad7', 103],
      ['F24', 135],
      ['IntlBackslash', 226],
      ['MetaLeft', 91],
      ['BrowserBack', 0],
      ['Fn', 0],
    ];
    for (const [code, vk] of cases) expect([code, keyOfPress(code)]).toEqual([code, vk]);
  });

  it('names codes, unknown ones in hexadecimal', () => {
    const cases: [number, string][] = [
      [0, 'Nothing'],
      [91, 'Left Super'],
      [220, '\\ |'],
      [222, '\' "'],
      [7, 'Key 0x07'],
      [300, 'Key 0x12C'],
    ];
    for (const [vk, name] of cases) expect(keyName(vk)).toBe(name);
  });
});

describe('remap rows', () => {
  it('says what a row does', () => {
    expect(rowSentence(row(1, 0, -1))).toBe('Pick the key you want to change');
    expect(rowSentence(row(1, 20, -1))).toBe('Pick what Caps Lock should do');
    expect(rowSentence(row(1, 91, 0))).toBe('Left Super does nothing');
    expect(rowSentence(row(1, 20, 27))).toBe('Pressing Caps Lock types Escape');
  });

  it('sends only complete rows, without their ids', () => {
    expect(completeRules([row(1, 20, 27), row(2, 0, -1), row(3, 45, -1), row(4, 91, 0, false)])).toEqual([
      { from: 20, to: 27, enabled: true },
      { from: 91, to: 0, enabled: false },
    ]);
  });

  it('counts working remaps in the hero hint', () => {
    expect(heroHint(true, 1)).toBe('1 remap working in every app, even with this window closed.');
    expect(heroHint(true, 2)).toBe('2 remaps working in every app, even with this window closed.');
    expect(heroHint(true, 0)).toBe('No remaps are switched on yet.');
    expect(heroHint(false, 3)).toBe('Your keyboard works normally. Turn this on to use the remaps below.');
  });
});

describe('key picker', () => {
  const rows = [row(1, 20, 27), row(2, 0, -1), row(3, 45, 46)];

  it('applies the choosing rules by side', () => {
    const cases: [number, 'from' | 'to', number, unknown][] = [
      [2, 'from', 0, { kind: 'ignore' }],
      [2, 'from', 20, { kind: 'message', text: 'Caps Lock already has a remap. Edit that one instead.' }],
      [2, 'from', 27, { kind: 'next', row: { from: 27, to: -1, enabled: true } }],
      [3, 'from', 46, { kind: 'message', text: "A key can't be remapped to itself." }],
      [3, 'from', 33, { kind: 'done', row: { from: 33, to: 46, enabled: true } }],
      [1, 'from', 20, { kind: 'done', row: { from: 20, to: 27, enabled: true } }],
      [1, 'to', 20, { kind: 'message', text: "A key can't be remapped to itself." }],
      [1, 'to', 0, { kind: 'done', row: { from: 20, to: 0, enabled: true } }],
      [9, 'to', 5, { kind: 'ignore' }],
    ];
    for (const [id, side, code, result] of cases)
      expect([id, side, code, choose(rows, id, side, code)]).toEqual([id, side, code, result]);
  });

  it('turns a suggestion into an enabled row, updating the row of the same key', () => {
    const off = SUGGESTIONS.find((s) => s.text === 'Turn off Super key')!;
    expect(applySuggestion([], off, 7)).toEqual([row(7, 91, 0)]);
    const ctrl = SUGGESTIONS.find((s) => s.text === 'Caps Lock → Ctrl')!;
    expect(applySuggestion([row(1, 20, 27, false)], ctrl, 8)).toEqual([row(1, 20, 162)]);
    expect(hasPair([row(1, 20, 162)], ctrl)).toBe(true);
    expect(hasPair([row(1, 20, 27)], ctrl)).toBe(false);
  });
});
