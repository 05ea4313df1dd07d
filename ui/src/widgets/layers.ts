// Open modal sheets, top-most last, so that only the top one takes keys.
const sheets: HTMLElement[] = [];

export function pushSheet(sheet: HTMLElement): void {
  sheets.push(sheet);
}

export function removeSheet(sheet: HTMLElement): void {
  const at = sheets.lastIndexOf(sheet);
  if (at >= 0) sheets.splice(at, 1);
}

export function isTopSheet(sheet: HTMLElement): boolean {
  return sheets[sheets.length - 1] === sheet;
}

// An open select list keeps Tab from cycling inside its sheet.
let openLists = 0;

export function selectListOpened(): void {
  openLists += 1;
}

export function selectListClosed(): void {
  openLists = Math.max(0, openLists - 1);
}

export function isSelectListOpen(): boolean {
  return openLists > 0;
}

// Moves a node to the end of the page body, so no ancestor clips or transforms it.
export function portal(node: HTMLElement) {
  document.body.appendChild(node);
  return { destroy: () => node.remove() };
}

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), a[href], [tabindex="0"]';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden',
  );
}

// A view's own keys wait while any sheet is open: the sheet takes them.
export function anySheetOpen(): boolean {
  return sheets.length > 0;
}
