// Where floating lists and menus open; pure, so the rules are tested without a page.

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const MENU_EDGE = 6;

// At the pointer; flipped to the left of or above it when it would pass the far edge less 6 px.
export function placeMenu(x: number, y: number, width: number, height: number, viewW: number, viewH: number) {
  let left = x + width > viewW - MENU_EDGE ? x - width : x;
  let top = y + height > viewH - MENU_EDGE ? y - height : y;
  left = Math.max(MENU_EDGE, left);
  top = Math.max(MENU_EDGE, top);
  return { left, top };
}

const OPTION_HEIGHT = 36;
const LIST_PADDING = 10;
const LIST_MAX = 320;
const LIST_MIN = 80;
const LIST_MIN_WIDTH = 180;
const GAP = 4;
const MARGIN = 8;

// Under the face, or above it when the room below is short and there is more room above.
export function placeSelectList(face: Box, optionCount: number, viewW: number, viewH: number) {
  const listHeight = Math.min(OPTION_HEIGHT * optionCount + LIST_PADDING, LIST_MAX);
  const below = viewH - (face.top + face.height) - GAP - MARGIN;
  const above = face.top - GAP - MARGIN;
  const up = below < Math.min(listHeight, 180) && above > below;
  const maxHeight = Math.max(LIST_MIN, up ? above : below);
  const width = Math.max(face.width, LIST_MIN_WIDTH);
  const right = face.left + face.width;
  const left = Math.max(MARGIN, Math.min(right - width, viewW - MARGIN - width));
  const height = Math.min(listHeight, maxHeight);
  const top = up ? face.top - GAP - height : face.top + face.height + GAP;
  return { left, top, width, maxHeight, up };
}
