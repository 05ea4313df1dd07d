// The Screen Capture page's rules for the captures folder's entries.

export interface CaptureEntry {
  path: string;
  kind: string; // "image", "video" or "gif"
  modified: number;
  size: number;
}

export type CaptureFilter = 'all' | 'image' | 'video';

// The file name without its folder and without a final picture or video extension, any case.
export function captureName(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  return name.replace(/\.(png|jpg|mp4|gif)$/i, '');
}

// "video" keeps everything that is not a picture: videos and GIFs.
export function filterCaptures(entries: CaptureEntry[], filter: CaptureFilter): CaptureEntry[] {
  if (filter === 'all') return entries;
  return entries.filter((e) => (e.kind === 'image') === (filter === 'image'));
}

export function emptyCapturesText(
  filter: CaptureFilter,
  settings: { shotSave: boolean; hotkeyShotArea: string; hotkeyRecScreen: string },
): string {
  if (filter === 'video') return `No recordings yet. Press ${settings.hotkeyRecScreen} to record an area.`;
  if (filter === 'image' && !settings.shotSave) return 'Saving is off, so screenshots only go to the clipboard.';
  return `Nothing yet. Press ${settings.hotkeyShotArea} to grab an area, or ${settings.hotkeyRecScreen} to record one.`;
}

// A copied capture shows its check mark this long.
export const COPIED_MS = 1500;
