import { describe, expect, it } from 'vitest';
import {
  LINK_HEIGHT,
  META_HEIGHT,
  gridColumns,
  tileRowHeight,
  tileRuns,
  type GridLayout,
} from '../../src/lib/tileWindow';

// Rows of 100 px with 10 px gaps, 4 columns, 20 px headers and 30 px between sections.
const layout: GridLayout = { columns: 4, rowHeight: 100, rowGap: 10, headerHeight: 20, sectionGap: 30 };
const plain = (n: number) => Array<boolean>(n).fill(false);

describe('the tiles the Clips page builds', () => {
  it.each([
    ['a window of one column', 209, 1],
    ['two tiles and their gap exactly', 210 * 2 + 14, 2],
    ['a pixel short of three', 210 * 3 + 28 - 1, 2],
    ['the main window at 1280 wide', 1280 - 220 - 72, 4],
  ])('counts columns as the grid fills them: %s', (_, width, columns) => {
    expect(gridColumns(width, 210, 14)).toBe(columns);
  });

  it('gives a row the 16:9 thumbnail over the inner width, the meta block and the border', () => {
    // Two columns of 251 px over 516 px: a 249 px thumbnail, 140.0625 px high.
    expect(tileRowHeight(516, 2, 14)).toBeCloseTo((249 * 9) / 16 + META_HEIGHT + 2, 6);
  });

  it.each([
    // One section of 40 tiles (10 rows, its grid from 20 to 1110): rows 110·r + 20 .. +100.
    ['the top of the list', [plain(40)], 0, 250, [{ start: 0, end: 12, above: 0, below: 7 * 110 }]],
    ['the middle, rows 3 to 5', [plain(40)], 360, 640, [{ start: 12, end: 24, above: 3 * 110, below: 4 * 110 }]],
    ['a band within one gap', [plain(40)], 121, 129, [{ start: 0, end: 0, above: 1090, below: 0 }]],
    ['the bottom, a short last row', [plain(38)], 1000, 2000, [{ start: 36, end: 38, above: 9 * 110, below: 0 }]],
    // Two sections: the second's grid starts at 20 + 210 + 30 + 20 = 280.
    [
      'the end of one section and the start of the next',
      [plain(8), plain(8)],
      200,
      300,
      [
        { start: 4, end: 8, above: 110, below: 0 },
        { start: 0, end: 4, above: 0, below: 110 },
      ],
    ],
    [
      'a section wholly below',
      [plain(8), plain(8)],
      0,
      50,
      [
        { start: 0, end: 4, above: 0, below: 110 },
        { start: 0, end: 0, above: 210, below: 0 },
      ],
    ],
  ])('%s', (_, sections, top, bottom, expected) => {
    expect(tileRuns(sections, layout, top, bottom)).toEqual(expected);
  });

  it('makes a row taller by the link line when one of its tiles shows a link', () => {
    // Row 0 holds a link: row 1 starts at 20 + 100 + 18 + 10 = 148.
    const sections = [[false, true, false, false, false, false, false, false, false]];
    expect(tileRuns(sections, layout, 140, 147)).toEqual([
      { start: 0, end: 0, above: 100 + LINK_HEIGHT + 10 + 100 + 10 + 100, below: 0 },
    ]);
    expect(tileRuns(sections, layout, 148, 149)).toEqual([
      { start: 4, end: 8, above: 100 + LINK_HEIGHT + 10, below: 110 },
    ]);
  });

  it('keeps every section as high as it is whole, wherever the band lies', () => {
    const sections = [plain(30), [true, ...plain(12)], plain(50)];
    // A grid's height with the tiles from `start` to `end` built.
    const height = (links: boolean[], start: number, end: number) => {
      let total = 0;
      for (let first = start; first < end; first += layout.columns) {
        total += layout.rowHeight + (links.slice(first, first + layout.columns).some(Boolean) ? LINK_HEIGHT : 0);
      }
      return total + Math.max(0, Math.ceil((end - start) / layout.columns) - 1) * layout.rowGap;
    };
    for (const top of [-500, 0, 333, 900, 1777, 2500, 9000]) {
      const runs = tileRuns(sections, layout, top, top + 400);
      runs.forEach((run, i) => {
        expect(run.start % layout.columns).toBe(0);
        expect(run.above + height(sections[i], run.start, run.end) + run.below).toBeCloseTo(
          height(sections[i], 0, sections[i].length),
          6,
        );
      });
      // The list runs to 2858 px.
      expect(runs.some((run) => run.end > run.start)).toBe(top > -400 && top < 2858);
    }
  });
});
