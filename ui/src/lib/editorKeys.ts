// The clip editor's keyboard shortcuts: one table feeds both its key handler and its help sheet.

export type EditorAction =
  | 'playPause'
  | 'back'
  | 'forward'
  | 'previousFrame'
  | 'nextFrame'
  | 'setIn'
  | 'setOut'
  | 'toIn'
  | 'toOut'
  | 'previousClip'
  | 'nextClip'
  | 'faster'
  | 'slower'
  | 'louder'
  | 'quieter'
  | 'fullscreen'
  | 'close';

export interface Shortcut {
  // The keys as the help sheet shows them, and what they do.
  shown: string;
  what: string;
  // Each key's value (KeyboardEvent.key) and the action it takes.
  keys: Partial<Record<string, EditorAction>>;
}

export const SHORTCUTS: Shortcut[] = [
  { shown: 'Space', what: 'Play / pause', keys: { ' ': 'playPause' } },
  { shown: '← →', what: '±5 seconds', keys: { ArrowLeft: 'back', ArrowRight: 'forward' } },
  { shown: ', .', what: 'Previous / next frame', keys: { ',': 'previousFrame', '.': 'nextFrame' } },
  { shown: 'I O', what: 'Set in / out', keys: { i: 'setIn', I: 'setIn', o: 'setOut', O: 'setOut' } },
  { shown: 'Home End', what: 'Jump to in / out', keys: { Home: 'toIn', End: 'toOut' } },
  { shown: '[ ]', what: 'Previous / next clip', keys: { '[': 'previousClip', ']': 'nextClip' } },
  { shown: '↑ ↓', what: 'Speed 0.25–2×', keys: { ArrowUp: 'faster', ArrowDown: 'slower' } },
  { shown: '+ −', what: 'Volume', keys: { '+': 'louder', '=': 'louder', '-': 'quieter' } },
  { shown: 'F', what: 'Fullscreen', keys: { f: 'fullscreen', F: 'fullscreen' } },
  { shown: 'Esc', what: 'Close', keys: { Escape: 'close' } },
];

export function actionForKey(key: string): EditorAction | null {
  for (const shortcut of SHORTCUTS) {
    const action = shortcut.keys[key];
    if (action) return action;
  }
  return null;
}
