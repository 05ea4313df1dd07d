import { hitsArea } from './boxes';
import type { Measure } from './geometry';
import { contrastColor, markFont, rotateAbout, roundedRect, textMeasurer, withShadow } from './paint';
import { toolDefaults, type Fill, type MarkBase, type MarkTool } from './tool';

export interface TextMark extends MarkBase {
  kind: 'text';
  x: number;
  y: number;
  size: number;
  rot: number;
  text: string;
  fill: Fill;
}

export interface TextLayout {
  lines: string[];
  lineHeight: number;
  padding: number;
  w: number;
  h: number;
}

export function textLayout(mark: TextMark, measure: Measure): TextLayout {
  const lines = mark.text.split('\n');
  const widest = Math.max(...lines.map((line) => measure(line || ' ', mark.size)));
  const textWidth = Math.max(widest, 0.5 * mark.size);
  const lineHeight = 1.25 * mark.size;
  const padding = mark.fill === 'solid' ? 0.35 * mark.size : mark.fill === 'soft' ? 0.08 * mark.size : 0;
  return {
    lines,
    lineHeight,
    padding,
    w: textWidth + 2 * padding,
    h: lines.length * lineHeight + 2 * padding - 0.15 * mark.size,
  };
}

export const text: MarkTool<TextMark> = {
  kind: 'text',
  label: 'Text',
  key: 'T',
  icon: 'M5 6V4h14v2M12 4v16M9 20h6',
  defaults: toolDefaults(4, { fill: 'solid', size: 26 }),
  layer: 2,
  colours: true,
  shadow: true,
  controls: [
    { type: 'slider', option: 'size', label: 'Size', title: 'Text size ([ and ])', min: 12, max: 96 },
    {
      type: 'choice',
      option: 'fill',
      items: [
        { label: 'Plain', value: 'none' },
        { label: 'Outline', value: 'soft' },
        { label: 'Label', value: 'solid' },
      ],
    },
  ],
  bracket: { option: 'size', by: 2, min: 10, max: 160 },
  fields: { fill: 'fill', size: 'size' },
  creation: 'text',
  handles: 'corners',
  rotates: true,
  create: (base, p, o) => ({
    ...base,
    kind: 'text',
    x: p.x,
    y: p.y - 0.6 * o.size,
    size: o.size,
    rot: 0,
    text: '',
    fill: o.fill,
  }),
  drawTo: (mark) => mark,
  keeps: () => true,
  box(mark, measure) {
    const layout = textLayout(mark, measure);
    return { x: mark.x, y: mark.y, w: layout.w, h: layout.h, rot: mark.rot };
  },
  hits: (mark, p, measure) => hitsArea(text.box(mark, measure), p),
  translate: (mark, dx, dy) => ({ ...mark, x: mark.x + dx, y: mark.y + dy }),
  // Scaled by the width, kept against the corner that stays.
  resize(mark, to, from, handle, anchor, measure) {
    const next = { ...mark, size: Math.max(10, Math.min(220, mark.size * (to.w / from.w))) };
    const layout = textLayout(next, measure);
    return {
      ...next,
      x: handle.includes('w') ? anchor.x - layout.w : anchor.x,
      y: handle.includes('n') ? anchor.y - layout.h : anchor.y,
    };
  },
  draw(ctx, mark) {
    const layout = textLayout(mark, textMeasurer(ctx));
    const box = { x: mark.x, y: mark.y, w: layout.w, h: layout.h };
    rotateAbout(ctx, box, mark.rot);
    ctx.font = markFont(mark.size);
    ctx.textBaseline = 'top';
    const contrast = contrastColor(mark.color);
    if (mark.fill === 'solid') {
      withShadow(ctx, mark.shadow);
      roundedRect(ctx, box, Math.min(box.h / 2, 0.45 * mark.size));
      ctx.fill();
      withShadow(ctx, false);
      ctx.fillStyle = contrast;
    }
    layout.lines.forEach((line, i) => {
      const x = mark.x + layout.padding;
      const y = mark.y + layout.padding + i * layout.lineHeight + 0.05 * mark.size;
      if (mark.fill === 'soft') {
        ctx.save();
        ctx.strokeStyle = contrast;
        ctx.lineWidth = Math.max(2, 0.16 * mark.size);
        ctx.strokeText(line, x, y);
        ctx.restore();
        ctx.fillText(line, x, y);
      } else {
        if (mark.fill === 'none') withShadow(ctx, mark.shadow);
        ctx.fillText(line, x, y);
      }
    });
  },
};
