// Reading a hotkey such as "Ctrl+Shift+F10" from a key press, by the key's physical code.

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type HotkeyRead =
  { kind: 'cancel' } | { kind: 'ignore' } | { kind: 'needs-modifier' } | { kind: 'hotkey'; value: string };

const KEPT_CODES = new Set([
  'Space',
  'Backquote',
  'Minus',
  'Equal',
  'BracketLeft',
  'BracketRight',
  'Backslash',
  'Semicolon',
  'Quote',
  'Comma',
  'Period',
  'Slash',
  'Home',
  'End',
  'PageUp',
  'PageDown',
  'Insert',
  'Delete',
  'PrintScreen',
  'ScrollLock',
  'Pause',
]);

const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

export function keyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (FUNCTION_KEY.test(code) || KEPT_CODES.has(code) || code.startsWith('Numpad')) return code;
  return null;
}

export function readHotkey(press: KeyPress): HotkeyRead {
  if (press.code === 'Escape') return { kind: 'cancel' };
  const key = keyName(press.code);
  if (!key) return { kind: 'ignore' };
  const modifiers = [
    press.ctrlKey && 'Ctrl',
    press.shiftKey && 'Shift',
    press.altKey && 'Alt',
    press.metaKey && 'Super',
  ].filter((m): m is string => !!m);
  if (!modifiers.length && !FUNCTION_KEY.test(key)) return { kind: 'needs-modifier' };
  return { kind: 'hotkey', value: [...modifiers, key].join('+') };
}

export function sameHotkey(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}
