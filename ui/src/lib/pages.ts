// The main window's pages with their headings, and the page words of "main://navigate".

export type Page = 'capture' | 'clips' | 'audio' | 'keys' | 'shots' | 'settings';

export const PAGES: Record<Page, { title: string; subtitle: string }> = {
  capture: { title: 'Instant Replay', subtitle: 'A rolling buffer of your screen, and full recordings' },
  clips: { title: 'Clips', subtitle: "Everything you've saved" },
  keys: { title: 'Key Remap', subtitle: 'Change what keys do, everywhere in Windows' },
  shots: { title: 'Screen Capture', subtitle: 'Screenshots you can mark up, and screen recordings' },
  settings: { title: 'Settings', subtitle: 'Capture, audio, storage and hotkeys' },
  audio: { title: 'Audio', subtitle: "Your voice and your PC's sound, and where each one plays" },
};

const NAVIGATION_WORDS: Record<string, Page> = {
  voice: 'audio',
  audio: 'audio',
  settings: 'settings',
  clips: 'clips',
  keymap: 'keys',
  shots: 'shots',
};

export function pageForNavigation(word: unknown): Page {
  return (typeof word === 'string' && NAVIGATION_WORDS[word]) || 'capture';
}
