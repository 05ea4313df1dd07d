import type { Component } from 'svelte';
import { isKnownKind, type WindowKind } from '../lib/kind';
import MainFrame from './MainFrame.svelte';

// The views by window kind. A kind whose view is not here (an overlay not built yet, or an unknown
// fragment) gets no view: its window shows an empty frame and calls nothing.
const VIEWS: Partial<Record<WindowKind, Component>> = {
  main: MainFrame,
};

export function viewFor(kind: string): Component | undefined {
  return isKnownKind(kind) ? VIEWS[kind] : undefined;
}
