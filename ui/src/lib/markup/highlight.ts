import { boxTool, hitsArea, type BoxMark } from './boxes';
import { alpha } from './paint';
import { STROKE_BRACKET, toolDefaults, type MarkTool } from './tool';

export const highlight: MarkTool<BoxMark> = {
  ...boxTool('highlight'),
  label: 'Highlighter',
  key: 'H',
  icon: 'M4 20h8M9 16l9-9-3-3-9 9v3z',
  defaults: toolDefaults(4, { color: '#ffd60a' }),
  layer: 1,
  colours: true,
  shadow: false,
  controls: [],
  bracket: STROKE_BRACKET,
  fields: { width: 'width', fill: 'fill' },
  rotates: false,
  hits: (mark, p, measure) => hitsArea(highlight.box(mark, measure), p),
  draw(ctx, mark) {
    ctx.globalCompositeOperation = 'multiply';
    ctx.fillStyle = alpha(mark.color, 0.55);
    ctx.fillRect(mark.x, mark.y, mark.w, mark.h);
  },
};
