// The main window's pages, in side-bar order: a new page is one row here and its own view.
import type { Component } from 'svelte';
import AudioPage from '../views/AudioPage.svelte';
import ClipsPage from '../views/ClipsPage.svelte';
import KeyRemapPage from '../views/KeyRemapPage.svelte';
import ReplayPage from '../views/ReplayPage.svelte';
import ScreenCapturePage from '../views/ScreenCapturePage.svelte';
import SettingsPage from '../views/SettingsPage.svelte';
import type { IconName } from './icons';
import { replayOn } from './replay';
import type { StoreState } from './store.svelte';
import { WORDS } from './words';

// What the frame offers a page's view.
export interface PageFrame {
  focus: string;
  // Goes to a page, unless staged settings hold the user on Settings.
  navigate: (page: Page, focus?: string) => void;
  // Goes to a page at once.
  show: (page: Page) => void;
}

type PageProps = Record<string, unknown>;

interface PageEntry<Props extends PageProps> {
  title: string;
  subtitle: string;
  icon: IconName;
  // The side-bar label.
  label: string;
  // The "main://navigate" words that open the page.
  words: string[];
  view: Component<Props>;
  props: (frame: PageFrame) => Props;
  // The side bar's badge ("ON", "OFF", a count); none when empty.
  badge?: (state: StoreState) => string;
}

// Each row's view and props are checked together; the registry holds them erased.
function page<Props extends PageProps>(entry: PageEntry<Props>): PageEntry<PageProps> {
  return entry as unknown as PageEntry<PageProps>;
}

const noProps = () => ({});
const onOff = (on: boolean) => (on ? 'ON' : 'OFF');

export const PAGES = {
  capture: page({
    title: 'Instant Replay',
    subtitle: 'A rolling buffer of your screen, and full recordings',
    icon: 'replay',
    label: 'Instant Replay',
    words: [],
    view: ReplayPage,
    props: (frame) => ({
      onOpenSettings: (section: string) => frame.navigate('settings', section),
      onOpenClips: () => frame.navigate('clips'),
    }),
    badge: (s) => onOff(replayOn(s.settings, s.replay)),
  }),
  clips: page({
    title: 'Clips',
    subtitle: "Everything you've saved",
    icon: 'clips',
    label: 'Clips',
    words: ['clips'],
    view: ClipsPage,
    props: noProps,
    badge: (s) => (s.clips.length ? String(s.clips.length) : ''),
  }),
  audio: page({
    title: 'Audio',
    subtitle: "Your voice and your PC's sound, and where each one plays",
    icon: 'speaker',
    label: 'Audio',
    words: ['voice', 'audio'],
    view: AudioPage,
    props: noProps,
    badge: (s) => onOff(!!s.settings?.audio?.enabled || s.voice.state === 'active'),
  }),
  keys: page({
    title: 'Key Remap',
    subtitle: WORDS.keyRemapSubtitle,
    icon: 'keys',
    label: 'Key Remap',
    words: ['keymap'],
    view: KeyRemapPage,
    props: noProps,
    badge: (s) => onOff(!!s.settings?.keyRemapEnabled),
  }),
  shots: page({
    title: 'Screen Capture',
    subtitle: 'Screenshots you can mark up, and screen recordings',
    icon: 'camera',
    label: 'Screen Capture',
    words: ['shots'],
    view: ScreenCapturePage,
    props: noProps,
  }),
  settings: page({
    title: 'Settings',
    subtitle: 'Capture, audio, storage and hotkeys',
    icon: 'gear',
    label: 'Settings',
    words: ['settings'],
    view: SettingsPage,
    props: (frame) => ({
      focus: frame.focus,
      onclose: () => frame.show('capture'),
      onnavigate: (word: string) => frame.navigate(pageForNavigation(word)),
    }),
  }),
};

export type Page = keyof typeof PAGES;

// The pages in side-bar order.
export const PAGE_ORDER = Object.keys(PAGES) as Page[];

export function pageForNavigation(word: unknown): Page {
  return PAGE_ORDER.find((id) => typeof word === 'string' && PAGES[id].words.includes(word)) ?? 'capture';
}

// Leaving Settings with staged changes is refused: the Settings page is nudged instead.
export function navigation(current: Page, next: Page, settingsDirty: boolean): 'go' | 'nudge' {
  return current === 'settings' && next !== 'settings' && settingsDirty ? 'nudge' : 'go';
}

export function breadcrumb(page: Page): string {
  return PAGES[page].title.toLowerCase().replace(/\s+/g, '-');
}
