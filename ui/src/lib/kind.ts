// The window kind: the URL fragment up to its first "?"; an empty fragment is the main window.

export const WINDOW_KINDS = [
  'main',
  'launcher',
  'hud',
  'indicator',
  'mic-indicator',
  'editor',
  'shot',
  'recframe',
  'recbar',
] as const;

export type WindowKind = (typeof WINDOW_KINDS)[number];

export function windowKind(hash: string): string {
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  const query = fragment.indexOf('?');
  const kind = query < 0 ? fragment : fragment.slice(0, query);
  return kind || 'main';
}

export function isKnownKind(kind: string): kind is WindowKind {
  return (WINDOW_KINDS as readonly string[]).includes(kind);
}

// The fragment's query ("#editor?path=C%3A%5Cclip.mp4"), for the views that take arguments from it.
export function fragmentParams(hash: string): URLSearchParams {
  const query = hash.indexOf('?');
  return new URLSearchParams(query < 0 ? '' : hash.slice(query + 1));
}
