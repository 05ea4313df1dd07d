// The main window's pages with their headings, and the page words of "main://navigate".
import { WORDS } from './words';

export type Page = 'capture' | 'clips' | 'audio' | 'keys' | 'shots' | 'settings';

export const PAGES: Record<Page, { title: string; subtitle: string }> = {
  capture: { title: 'Instant Replay', subtitle: 'A rolling buffer of your screen, and full recordings' },
  clips: { title: 'Clips', subtitle: "Everything you've saved" },
  keys: { title: 'Key Remap', subtitle: WORDS.keyRemapSubtitle },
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

// Leaving Settings with staged changes is refused: the Settings page is nudged instead.
export function navigation(current: Page, next: Page, settingsDirty: boolean): 'go' | 'nudge' {
  return current === 'settings' && next !== 'settings' && settingsDirty ? 'nudge' : 'go';
}

export function breadcrumb(page: Page): string {
  return PAGES[page].title.toLowerCase().replace(/\s+/g, '-');
}
