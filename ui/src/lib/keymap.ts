// The key remapper's catalogue of keys and the rules of the Key Remap page and its key picker.
import type { KeyRule } from './types';
import { WORDS } from './words';

export interface CatalogueKey {
  vk: number;
  code: string;
  label: string;
  group: string;
}

const range = (n: number) => Array.from({ length: n }, (_, i) => i);

function group(name: string, entries: [number, string, string?][]): CatalogueKey[] {
  return entries.map(([vk, label, code]) => ({ vk, label, code: code ?? label, group: name }));
}

export const KEY_CATALOGUE: CatalogueKey[] = [
  ...group('Common', [
    [20, 'Caps Lock', 'CapsLock'],
    [27, 'Escape'],
    [9, 'Tab'],
    [13, 'Enter'],
    [8, 'Backspace'],
    [32, 'Space'],
    [46, 'Delete'],
    [45, 'Insert'],
  ]),
  ...group('Modifiers', [
    [162, 'Left Ctrl', 'ControlLeft'],
    [163, 'Right Ctrl', 'ControlRight'],
    [160, 'Left Shift', 'ShiftLeft'],
    [161, 'Right Shift', 'ShiftRight'],
    [164, 'Left Alt', 'AltLeft'],
    [165, 'Right Alt', 'AltRight'],
    [91, `Left ${WORDS.superKey}`, 'MetaLeft'],
    [92, `Right ${WORDS.superKey}`, 'MetaRight'],
    [93, 'Menu', 'ContextMenu'],
  ]),
  ...group('Navigation', [
    [38, 'Up', 'ArrowUp'],
    [40, 'Down', 'ArrowDown'],
    [37, 'Left', 'ArrowLeft'],
    [39, 'Right', 'ArrowRight'],
    [36, 'Home'],
    [35, 'End'],
    [33, 'Page Up', 'PageUp'],
    [34, 'Page Down', 'PageDown'],
  ]),
  ...group('System', [
    [44, 'Print Screen', 'PrintScreen'],
    [145, 'Scroll Lock', 'ScrollLock'],
    [19, 'Pause'],
    [144, 'Num Lock', 'NumLock'],
  ]),
  ...group('Media', [
    [179, 'Play / Pause', 'MediaPlayPause'],
    [176, 'Next track', 'MediaTrackNext'],
    [177, 'Previous track', 'MediaTrackPrevious'],
    [178, 'Stop media', 'MediaStop'],
    [173, 'Mute', 'AudioVolumeMute'],
    [174, 'Volume down', 'AudioVolumeDown'],
    [175, 'Volume up', 'AudioVolumeUp'],
  ]),
  ...group(
    'Function',
    range(24).map((i) => [112 + i, `F${i + 1}`] as [number, string]),
  ),
  ...group(
    'Letters',
    range(26).map((i) => {
      const letter = String.fromCharCode(65 + i);
      return [65 + i, letter, `Key${letter}`] as [number, string, string];
    }),
  ),
  ...group(
    'Numbers',
    range(10).map((i) => [48 + i, String(i), `Digit${i}`] as [number, string, string]),
  ),
  ...group('Symbols', [
    [192, '` ~', 'Backquote'],
    [189, '- _', 'Minus'],
    [187, '= +', 'Equal'],
    [219, '[ {', 'BracketLeft'],
    [221, '] }', 'BracketRight'],
    [220, '\\ |', 'Backslash'],
    [186, '; :', 'Semicolon'],
    [222, '\' "', 'Quote'],
    [188, ', <', 'Comma'],
    [190, '. >', 'Period'],
    [191, '/ ?', 'Slash'],
    [226, '< > (ISO)', 'IntlBackslash'],
  ]),
  ...group('Numpad', [
    ...range(10).map((i) => [96 + i, `Num ${i}`, `Numpad${i}`] as [number, string, string]),
    [106, 'Num *', 'NumpadMultiply'],
    [107, 'Num +', 'NumpadAdd'],
    [109, 'Num -', 'NumpadSubtract'],
    [110, 'Num .', 'NumpadDecimal'],
    [111, 'Num /', 'NumpadDivide'],
  ]),
];

const BY_VK = new Map(KEY_CATALOGUE.map((k) => [k.vk, k]));
const BY_CODE = new Map(KEY_CATALOGUE.map((k) => [k.code, k]));

export function keyName(vk: number): string {
  if (vk === 0) return 'Nothing';
  const entry = BY_VK.get(vk);
  if (entry) return entry.label;
  return `Key 0x${vk.toString(16).toUpperCase().padStart(2, '0')}`;
}

// The virtual-key code of a press by its physical code; 0 for a key that cannot be remapped.
export function keyOfPress(code: string): number {
  if (code === 'NumpadEnter') return 13;
  return BY_CODE.get(code)?.vk ?? 0;
}

export interface Suggestion {
  from: number;
  to: number;
  text: string;
}

export const SUGGESTIONS: Suggestion[] = [
  { from: 20, to: 27, text: 'Caps Lock → Escape' },
  { from: 20, to: 162, text: 'Caps Lock → Ctrl' },
  { from: 91, to: 0, text: `Turn off ${WORDS.superKey} key` },
  { from: 45, to: 0, text: 'Turn off Insert' },
  { from: 165, to: 163, text: 'Right Alt → Right Ctrl' },
  { from: 93, to: 179, text: 'Menu → Play / Pause' },
];

// A row of the page: from 0 is not chosen yet, to −1 is not chosen yet.
export interface RemapRow extends KeyRule {
  id: number;
}

export const NOT_CHOSEN = -1;

export function isComplete(row: KeyRule): boolean {
  return row.from > 0 && row.to >= 0;
}

export function completeRules(rows: KeyRule[]): KeyRule[] {
  return rows.filter(isComplete).map(({ from, to, enabled }) => ({ from, to, enabled }));
}

export function workingCount(rows: KeyRule[]): number {
  return rows.filter((r) => isComplete(r) && r.enabled).length;
}

export function rowSentence(row: KeyRule): string {
  if (row.from <= 0) return 'Pick the key you want to change';
  const from = keyName(row.from);
  if (row.to < 0) return `Pick what ${from} should do`;
  if (row.to === 0) return `${from} does nothing`;
  return `Pressing ${from} types ${keyName(row.to)}`;
}

export function heroHint(on: boolean, working: number): string {
  if (!on) return 'Your keyboard works normally. Turn this on to use the remaps below.';
  if (!working) return 'No remaps are switched on yet.';
  return `${working} ${working === 1 ? 'remap' : 'remaps'} working in every app, even with this window closed.`;
}

export type PickerSide = 'from' | 'to';

// A save's confirmation stays this long.
export const NOTE_MS = 1800;

export const UNREMAPPABLE = "That key can't be remapped. Choose one from the list instead.";
export const TO_ITSELF = "A key can't be remapped to itself.";

// What a chosen code does to the row open in the picker.
export type Choice =
  | { kind: 'ignore' }
  | { kind: 'message'; text: string }
  | { kind: 'next'; row: KeyRule } // "from" chosen, the picker moves on to "to"
  | { kind: 'done'; row: KeyRule };

export function choose(rows: RemapRow[], rowId: number, side: PickerSide, code: number): Choice {
  const row = rows.find((r) => r.id === rowId);
  if (!row) return { kind: 'ignore' };
  if (side === 'from') {
    if (code === 0) return { kind: 'ignore' };
    if (rows.some((r) => r.id !== rowId && r.from === code)) {
      return { kind: 'message', text: `${keyName(code)} already has a remap. Edit that one instead.` };
    }
    if (code === row.to) return { kind: 'message', text: TO_ITSELF };
    const next = { from: code, to: row.to, enabled: row.enabled };
    return row.to < 0 ? { kind: 'next', row: next } : { kind: 'done', row: next };
  }
  if (code === row.from) return { kind: 'message', text: TO_ITSELF };
  return { kind: 'done', row: { from: row.from, to: code, enabled: row.enabled } };
}

// A suggestion chip: updates the row with its key or adds one; always enabled.
export function applySuggestion(rows: RemapRow[], s: Suggestion, newId: number): RemapRow[] {
  if (rows.some((r) => r.from === s.from)) {
    return rows.map((r) => (r.from === s.from ? { ...r, to: s.to, enabled: true } : r));
  }
  return [...rows, { id: newId, from: s.from, to: s.to, enabled: true }];
}

export function hasPair(rows: KeyRule[], s: Suggestion): boolean {
  return rows.some((r) => r.from === s.from && r.to === s.to);
}
