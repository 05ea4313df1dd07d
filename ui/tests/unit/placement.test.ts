import { describe, expect, it } from 'vitest';
import { placeMenu, placeSelectList } from '../../src/widgets/placement';

describe('context menu placement', () => {
  // A 200 × 200 menu in a 1280 × 800 window unless given.
  it.each([
    ['at the pointer with room', 100, 100, 1280, 800, { left: 100, top: 100 }],
    ['left of a pointer 10 px from the right edge', 1270, 100, 1280, 800, { left: 1070, top: 100 }],
    ['above a pointer near the bottom', 100, 760, 1280, 800, { left: 100, top: 560 }],
    ['never closer than 6 px to the left and top edges', 150, 150, 340, 340, { left: 6, top: 6 }],
  ])('opens %s', (_, x, y, viewW, viewH, at) => expect(placeMenu(x, y, 200, 200, viewW, viewH)).toEqual(at));
});

describe('select list placement', () => {
  const face = (top: number, left = 500) => ({ left, top, width: 190, height: 32 });

  it('opens under the face, as wide as the face or 180 px, right edges aligned', () => {
    expect(placeSelectList(face(100), 4, 1280, 800)).toEqual({
      left: 500,
      top: 136,
      width: 190,
      maxHeight: 656,
      up: false,
    });
    expect(placeSelectList({ left: 500, top: 100, width: 120, height: 32 }, 4, 1280, 800)).toMatchObject({
      left: 440,
      width: 180,
    });
  });

  it('opens above when the room below is short and there is more above', () => {
    const place = placeSelectList(face(700), 4, 1280, 800);
    expect(place.up).toBe(true);
    expect(place.maxHeight).toBe(688);
    expect(place.top).toBe(700 - 4 - (36 * 4 + 10));
  });

  it('stays under the face while the whole list fits there, and keeps at least 80 px of height', () => {
    expect(placeSelectList(face(560), 2, 1280, 800).up).toBe(false);
    expect(placeSelectList(face(30), 20, 1280, 100).maxHeight).toBe(80);
  });

  it('is kept 8 px inside the window', () => {
    expect(placeSelectList(face(100, 0), 3, 1280, 800).left).toBe(8);
    expect(placeSelectList({ left: 1100, top: 100, width: 300, height: 32 }, 3, 1280, 800).left).toBe(972);
  });
});
