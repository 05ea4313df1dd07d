import { describe, expect, it } from 'vitest';
import { readHotkey, sameHotkey } from '../../src/lib/hotkey';

const press = (code: string, mods: string[] = []) => ({
  code,
  ctrlKey: mods.includes('ctrl'),
  shiftKey: mods.includes('shift'),
  altKey: mods.includes('alt'),
  metaKey: mods.includes('meta'),
});

describe('reading a hotkey', () => {
  it.each([
    [press('F10', ['shift', 'ctrl']), 'Ctrl+Shift+F10'],
    [press('F9'), 'F9'],
    [press('F24'), 'F24'],
    [press('Numpad1', ['ctrl']), 'Ctrl+Numpad1'],
    [press('NumpadEnter', ['alt']), 'Alt+NumpadEnter'],
    [press('KeyQ', ['alt']), 'Alt+Q'],
    [press('Digit3', ['meta', 'ctrl']), 'Ctrl+Super+3'],
    [press('Backquote', ['ctrl', 'alt', 'shift', 'meta']), 'Ctrl+Shift+Alt+Super+Backquote'],
    [press('PrintScreen', ['ctrl']), 'Ctrl+PrintScreen'],
  ])('%j is %s', (key, value) => expect(readHotkey(key)).toEqual({ kind: 'hotkey', value }));

  it('asks for a modifier for anything but a function key alone', () => {
    for (const code of ['KeyA', 'Digit1', 'Space', 'Numpad1', 'Home', 'Pause']) {
      expect(readHotkey(press(code))).toEqual({ kind: 'needs-modifier' });
    }
  });

  it('ignores modifiers alone and keys it does not name, and cancels on Escape', () => {
    for (const code of [
      'ControlLeft',
      'ShiftRight',
      'AltLeft',
      'MetaLeft',
      'Enter',
      'Tab',
      'ArrowUp',
      'F25',
      'IntlBackslash',
    ]) {
      expect(readHotkey(press(code, ['ctrl']))).toEqual({ kind: 'ignore' });
    }
    expect(readHotkey(press('Escape', ['ctrl']))).toEqual({ kind: 'cancel' });
  });

  it('compares hotkeys ignoring letter case', () => {
    expect(sameHotkey('ctrl+shift+f10', 'Ctrl+Shift+F10')).toBe(true);
    expect(sameHotkey('Ctrl+F10', 'Ctrl+Shift+F10')).toBe(false);
  });
});
