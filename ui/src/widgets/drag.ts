import { ownWindow } from '../lib/backend';

// A press with the primary button on the element itself (not on a control inside it) moves the window.
export function dragRegion(node: HTMLElement) {
  const press = (event: MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target as Element | null;
    if (target?.closest('button, input, select, textarea, a, [role="button"], [data-no-drag]')) return;
    ownWindow.startDrag(event.screenX, event.screenY).catch(() => {});
  };
  node.addEventListener('mousedown', press);
  return { destroy: () => node.removeEventListener('mousedown', press) };
}
