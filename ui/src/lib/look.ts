import type { Settings } from './types';

// The style sheet turns glass solid and shortens animations by these attributes.
export function applyLook(settings: Pick<Settings, 'reduceTransparency' | 'reduceMotion'> | null, root: Element): void {
  if (!settings) return;
  root.setAttribute('data-reduce-transparency', String(!!settings.reduceTransparency));
  root.setAttribute('data-reduce-motion', String(!!settings.reduceMotion));
}
