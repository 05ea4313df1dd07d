// The launcher's items, texts and its pointing, turning, grid and centring rules.
import { clock, durationWords } from './format';
import type { IconName } from './icons';
import type { Settings } from './types';
import { WORDS } from './words';

export const SLICES = 10;
export const SLICE_DEGREES = 36;
export const INNER_RADIUS = 70;
export const OUTER_RADIUS = 352;
export const EDGE_KEEP = 284;
export const TAP_MS = 180;
export const CLOSE_MS = 150;
export const GRID_COLUMNS = 5;
export const SPRING = { stiffness: 0.16, damping: 0.62 };

export type ItemId =
  'toggle' | 'save' | 'editor' | 'clips' | 'record' | 'keys' | 'audio' | 'shot' | 'displays' | 'settings';

// The grid and the keyboard order.
export const ITEM_ORDER: ItemId[] = [
  'toggle',
  'save',
  'editor',
  'clips',
  'record',
  'keys',
  'audio',
  'shot',
  'displays',
  'settings',
];
// Clockwise from the top.
export const WHEEL_ORDER: ItemId[] = [
  'save',
  'shot',
  'record',
  'editor',
  'settings',
  'displays',
  'clips',
  'keys',
  'audio',
  'toggle',
];

export interface Hotkeys {
  launcher: string;
  full: string;
  area: string;
  capture: string;
  displays: string;
}

export interface LauncherFacts {
  active: boolean;
  recording: boolean;
  recordingSeconds: number;
  buffered: number;
  game: string;
  screenRecording: boolean;
  keyRemapOn: boolean;
  remaps: number;
  mixerOn: boolean;
  mixerExtraDevices: number;
  hotkeys: Hotkeys;
}

export interface Item {
  id: ItemId;
  icon: IconName;
  label: string;
  sub: string;
  description: string;
  ink: string;
  short: string;
  off: boolean;
}

export const DEFAULT_HOTKEYS: Hotkeys = {
  launcher: 'Alt+Q',
  full: 'Alt+Shift+3',
  area: 'Alt+Shift+4',
  capture: 'Alt+Shift+5',
  displays: 'Alt+Shift+0',
};

export function hotkeysOf(settings: Partial<Settings> | null): Hotkeys {
  const pick = (value: unknown, fallback: string) => (typeof value === 'string' && value ? value : fallback);
  return {
    launcher: pick(settings?.hotkeyLauncher, DEFAULT_HOTKEYS.launcher),
    full: pick(settings?.hotkeyShotFull, DEFAULT_HOTKEYS.full),
    area: pick(settings?.hotkeyShotArea, DEFAULT_HOTKEYS.area),
    capture: pick(settings?.hotkeyCapture, DEFAULT_HOTKEYS.capture),
    displays: pick(settings?.hotkeyDisplaysOff, DEFAULT_HOTKEYS.displays),
  };
}

export function item(id: ItemId, f: LauncherFacts): Item {
  const buffered = durationWords(f.buffered);
  const plural = (n: number, word: string, many: boolean) => `${n} ${word}${many ? 's' : ''}`;
  switch (id) {
    case 'toggle':
      return {
        id,
        icon: 'replay',
        label: 'Instant Replay',
        ink: '#FF8F9B',
        sub: f.active ? `On · ${buffered} buffered` : 'Off · tap to start',
        description: f.active ? 'Turn the rolling buffer off.' : 'Start the rolling buffer.',
        short: f.active ? 'Replay on' : 'Replay off',
        off: false,
      };
    case 'save':
      return {
        id,
        icon: 'save',
        label: 'Save clip',
        ink: '#b4a7ff',
        sub: f.active ? `Last ${buffered}` : 'Replay is off',
        description: 'Save what just happened.',
        short: 'Save clip',
        off: !f.active,
      };
    case 'editor':
      return {
        id,
        icon: 'cut',
        label: 'Clip Editor',
        ink: '#b4a7ff',
        sub: 'Open the last clip',
        description: 'Trim with keyframe-aware fast cuts or frame-exact export.',
        short: 'Editor',
        off: false,
      };
    case 'clips':
      return {
        id,
        icon: 'clips',
        label: 'Clip Library',
        ink: '#C3A8FF',
        sub: 'Browse saved clips',
        description: 'Every saved clip, by game, with per-track audio.',
        short: 'Clips',
        off: false,
      };
    case 'record':
      return {
        id,
        icon: 'rec',
        label: 'Recording',
        ink: '#FF8F9B',
        sub: f.recording ? `Recording · ${clock(f.recordingSeconds)} · stop` : 'Start recording',
        description: f.recording
          ? 'Stop and save the recording. Replay keeps running.'
          : 'Records until you stop it. Runs alongside Instant Replay.',
        short: f.recording ? 'Stop rec' : 'Record',
        off: false,
      };
    case 'keys':
      return {
        id,
        icon: 'keys',
        label: 'Key Remap',
        ink: '#C3A8FF',
        sub: f.keyRemapOn ? `On · ${plural(f.remaps, 'remap', f.remaps !== 1)} · tap to pause` : 'Off · tap to turn on',
        description: f.keyRemapOn
          ? 'Pause every remap; your keyboard goes back to normal.'
          : 'Turn your key remaps back on. Edit them in Quenda → Key Remap.',
        short: 'Key Remap',
        off: false,
      };
    case 'audio':
      return {
        id,
        icon: 'speaker',
        label: 'Audio mixer',
        ink: '#6fdc8c',
        sub: f.mixerOn
          ? `On · ${plural(f.mixerExtraDevices + 1, 'device', f.mixerExtraDevices > 0)} · tap to stop`
          : 'Off · tap to turn on',
        description: f.mixerOn
          ? WORDS.mixerOffDescription
          : "Play your sound on all your devices, with each one's volume and EQ.",
        short: f.mixerOn ? 'Mixer on' : 'Mixer off',
        off: false,
      };
    case 'shot':
      return f.screenRecording
        ? {
            id,
            icon: 'stop',
            label: 'Stop screen recording',
            ink: '#FF8F9B',
            sub: 'Save it and copy it',
            description: 'Stops the screen recording, saves it and puts it on the clipboard.',
            short: 'Stop screen',
            off: false,
          }
        : {
            id,
            icon: 'camera',
            label: 'Capture',
            ink: '#b4a7ff',
            sub: `${f.hotkeys.capture} · screenshot or record`,
            description:
              'Screenshot or record an area, a window or the whole screen. Mark up screenshots with arrows, shapes, text and blur. ' +
              `${f.hotkeys.area} goes straight to an area screenshot, ${f.hotkeys.full} grabs the whole screen.`,
            short: 'Capture',
            off: false,
          };
    case 'displays':
      return {
        id,
        icon: 'monitor',
        label: 'Screens off',
        ink: '#E6ECFF',
        sub: `${f.hotkeys.displays} · PC keeps running`,
        description:
          'Turns every monitor off; games, downloads and recordings keep going at full speed. Move the mouse or press a key to wake them.',
        short: 'Screens off',
        off: false,
      };
    case 'settings':
      return {
        id,
        icon: 'gear',
        label: 'Settings',
        ink: '#E6ECFF',
        sub: 'Hotkeys · capture · look',
        description: 'Hotkeys, launcher style, capture settings, glass and motion.',
        short: 'Settings',
        off: false,
      };
  }
}

// The slice under a point relative to the centre, or null inside the hole.
export function sliceAt(dx: number, dy: number): number | null {
  if (Math.hypot(dx, dy) < INNER_RADIUS) return null;
  const angle = ((Math.atan2(dx, -dy) * 180) / Math.PI + 360) % 360;
  return Math.round(angle / SLICE_DEGREES) % SLICES;
}

// The highlight's next target angle: the slice's angle reached the shortest way round.
export function turnTo(current: number, index: number): number {
  const delta = ((((index * SLICE_DEGREES - current) % 360) + 540) % 360) - 180;
  return current + delta;
}

// One frame of the highlight's spring.
export function springStep(angle: number, velocity: number, target: number): { angle: number; velocity: number } {
  const next = (velocity + (target - angle) * SPRING.stiffness) * SPRING.damping;
  return { angle: angle + next, velocity: next };
}

export type GridKey = 'ArrowRight' | 'ArrowLeft' | 'ArrowDown' | 'ArrowUp';

export function gridMove(i: number, key: GridKey, n = SLICES): number {
  switch (key) {
    case 'ArrowRight':
      return (i + 1) % n;
    case 'ArrowLeft':
      return (i + n - 1) % n;
    case 'ArrowDown':
      return i + GRID_COLUMNS < n ? i + GRID_COLUMNS : i % GRID_COLUMNS;
    case 'ArrowUp':
      return i - GRID_COLUMNS >= 0
        ? i - GRID_COLUMNS
        : Math.min(n - 1, i + GRID_COLUMNS * Math.floor((n - 1 - i) / GRID_COLUMNS));
  }
}

// The radial keyboard's next selection.
export function wheelMove(selected: number | null, forward: boolean): number {
  if (forward) return ((selected ?? SLICES - 1) + 1) % SLICES;
  return selected === null ? 0 : (selected + SLICES - 1) % SLICES;
}

export interface Point {
  x: number;
  y: number;
}

// The wheel's centre: the cursor (physical pixels) in layout pixels, or the window's centre, kept
// far enough from every edge for the whole wheel to show.
export function wheelCentre(
  cursor: Point | null | undefined,
  pixelRatio: number,
  width: number,
  height: number,
): Point {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  const raw = cursor ? { x: cursor.x / ratio, y: cursor.y / ratio } : { x: width / 2, y: height / 2 };
  const keep = (v: number, size: number) =>
    size <= 2 * EDGE_KEEP ? size / 2 : Math.min(size - EDGE_KEEP, Math.max(EDGE_KEEP, v));
  return { x: keep(raw.x, width), y: keep(raw.y, height) };
}

export function hubTexts(selected: Item | null, held: boolean): [string, string, string] {
  if (selected)
    return [
      selected.label,
      selected.off ? 'Not available right now' : selected.sub,
      held ? 'release to open' : 'click to open',
    ];
  return ['Quenda', 'Point at a tool', held ? 'release here to cancel' : 'Esc to close'];
}

export function footerText(hotkeys: Hotkeys): string {
  return `Hold ${hotkeys.launcher}, point, release · or click a slice · ← → Enter · Esc`;
}
