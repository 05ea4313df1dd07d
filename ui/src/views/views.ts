import type { Component } from 'svelte';
import { isKnownKind, type WindowKind } from '../lib/kind';
import Editor from './Editor.svelte';
import Launcher from './Launcher.svelte';
import MainFrame from './MainFrame.svelte';
import MicIndicator from './MicIndicator.svelte';
import RecBar from './RecBar.svelte';
import RecFrame from './RecFrame.svelte';
import ReplayIndicator from './ReplayIndicator.svelte';
import ShotOverlay from './ShotOverlay.svelte';
import Toast from './Toast.svelte';

// The views by window kind. A kind whose view is not here (an overlay not built yet, or an unknown
// fragment) gets no view: its window shows an empty frame and calls nothing.
const VIEWS: Partial<Record<WindowKind, Component>> = {
  main: MainFrame,
  editor: Editor,
  launcher: Launcher,
  hud: Toast,
  indicator: ReplayIndicator,
  'mic-indicator': MicIndicator,
  recframe: RecFrame,
  recbar: RecBar,
  shot: ShotOverlay,
};

export function viewFor(kind: string): Component | undefined {
  return isKnownKind(kind) ? VIEWS[kind] : undefined;
}
