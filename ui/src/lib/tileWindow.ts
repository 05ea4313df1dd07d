// Which tiles of the Clips page's day sections are built: those within the view and a margin. The
// rows left out above and below a section's built run keep their height as the grid's padding, so
// the page keeps its length and its scroll position.

// A tile's meta block below its thumbnail: the game and the date lines, and the link line when the
// clip has cuts or is a cut (ClipTile's fixed line heights).
export const META_HEIGHT = 58;
export const LINK_HEIGHT = 18;
// A tile's border, top and bottom.
const BORDERS = 2;

export interface GridLayout {
  columns: number;
  // A row whose tiles show no link line.
  rowHeight: number;
  rowGap: number;
  // From a section's top to its grid's top.
  headerHeight: number;
  sectionGap: number;
}

export interface TileRun {
  // The tiles built: indexes into the section's clips, `end` excluded.
  start: number;
  end: number;
  // The heights of the rows left out, with their gaps.
  above: number;
  below: number;
}

// As many columns as tiles of the minimum width fit, as the grid's auto-fill does.
export function gridColumns(width: number, minTile: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (minTile + gap)));
}

// A row of tiles without a link line: the 16:9 thumbnail across the tile's inner width, the meta
// block and the border.
export function tileRowHeight(width: number, columns: number, gap: number): number {
  const tile = (width - (columns - 1) * gap) / columns;
  return ((tile - BORDERS) * 9) / 16 + META_HEIGHT + BORDERS;
}

// For each section (the link flags of its clips, in order), the run of tiles whose rows meet the
// band from `top` to `bottom` (from the first section's top), and the heights left out around it.
export function tileRuns(sections: boolean[][], layout: GridLayout, top: number, bottom: number): TileRun[] {
  const { columns, rowHeight, rowGap, headerHeight, sectionGap } = layout;
  let y = 0;
  return sections.map((links) => {
    y += headerHeight;
    const heights: number[] = [];
    for (let first = 0; first < links.length; first += columns) {
      heights.push(rowHeight + (links.slice(first, first + columns).some(Boolean) ? LINK_HEIGHT : 0));
    }
    let firstRow = -1;
    let lastRow = -1;
    heights.forEach((height, row) => {
      if (y < bottom && y + height > top) {
        if (firstRow < 0) firstRow = row;
        lastRow = row;
      }
      y += height + (row < heights.length - 1 ? rowGap : 0);
    });
    y += sectionGap;
    if (firstRow < 0) {
      const whole = heights.reduce((sum, h) => sum + h, 0) + Math.max(0, heights.length - 1) * rowGap;
      return { start: 0, end: 0, above: whole, below: 0 };
    }
    const leftOut = (rows: number[]) => rows.reduce((sum, h) => sum + h + rowGap, 0);
    return {
      start: firstRow * columns,
      end: Math.min(links.length, (lastRow + 1) * columns),
      above: leftOut(heights.slice(0, firstRow)),
      below: leftOut(heights.slice(lastRow + 1)),
    };
  });
}
