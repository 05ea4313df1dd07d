import type { Component } from 'svelte';
import { isKnownKind, type WindowKind } from '../lib/kind';
import MainFrame from './MainFrame.svelte';

// The views by window kind; a kind whose view is not here shows the main window's frame.
const VIEWS: Partial<Record<WindowKind, Component>> = {
  main: MainFrame,
};

export function viewFor(kind: string): Component {
  return (isKnownKind(kind) && VIEWS[kind]) || MainFrame;
}
