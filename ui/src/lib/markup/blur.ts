import { boxTool, hitsArea, type BoxMark } from './boxes';
import type { Frozen } from './paint';
import { STROKE_BRACKET, toolDefaults, type MarkTool } from './tool';

// One box-blur pass over one channel-interleaved row or column.
function boxPass(src: Float32Array, dst: Float32Array, w: number, h: number, radius: number, horizontal: boolean) {
  const outer = horizontal ? h : w;
  const inner = horizontal ? w : h;
  const step = horizontal ? 4 : w * 4;
  const span = 2 * radius + 1;
  for (let o = 0; o < outer; o++) {
    const base = horizontal ? o * w * 4 : o * 4;
    for (let c = 0; c < 4; c++) {
      let sum = 0;
      for (let i = -radius; i <= radius; i++) sum += src[base + Math.min(inner - 1, Math.max(0, i)) * step + c];
      for (let i = 0; i < inner; i++) {
        dst[base + i * step + c] = sum / span;
        const add = Math.min(inner - 1, i + radius + 1);
        const drop = Math.max(0, i - radius);
        sum += src[base + add * step + c] - src[base + drop * step + c];
      }
    }
  }
}

// A Gaussian blur of standard deviation `sigma` approximated by three box blurs, over ImageData, so
// that engines without the canvas filter draw the same.
function blurImageData(image: ImageData, sigma: number): ImageData {
  const { width: w, height: h } = image;
  let a = Float32Array.from(image.data);
  let b = new Float32Array(a.length);
  const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
  const radius = Math.max(1, Math.round((ideal - 1) / 2));
  for (let pass = 0; pass < 3; pass++) {
    boxPass(a, b, w, h, radius, true);
    [a, b] = [b, a];
    boxPass(a, b, w, h, radius, false);
    [a, b] = [b, a];
  }
  const out = new ImageData(w, h);
  for (let i = 0; i < a.length; i++) out.data[i] = a[i];
  return out;
}

function drawBlur(ctx: CanvasRenderingContext2D, mark: BoxMark, frozen: Frozen) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(mark.x, mark.y, mark.w, mark.h);
  ctx.clip();
  const k = frozen.ratio;
  if (mark.pixelate) {
    const cell = Math.max(4, 1.6 * mark.width);
    const cols = Math.max(1, Math.ceil(mark.w / cell));
    const rows = Math.max(1, Math.ceil(mark.h / cell));
    const small = document.createElement('canvas');
    small.width = cols;
    small.height = rows;
    const sctx = small.getContext('2d')!;
    sctx.imageSmoothingEnabled = true;
    sctx.drawImage(frozen.canvas, mark.x * k, mark.y * k, cols * cell * k, rows * cell * k, 0, 0, cols, rows);
    ctx.imageSmoothingEnabled = false;
    ctx.drawImage(small, 0, 0, cols, rows, mark.x, mark.y, cols * cell, rows * cell);
  } else {
    const pad = 3 * mark.width;
    const sx = Math.max(0, Math.floor((mark.x - pad) * k));
    const sy = Math.max(0, Math.floor((mark.y - pad) * k));
    const sw = Math.min(frozen.canvas.width - sx, Math.ceil((mark.w + 2 * pad) * k));
    const sh = Math.min(frozen.canvas.height - sy, Math.ceil((mark.h + 2 * pad) * k));
    if (sw > 0 && sh > 0) {
      const source = frozen.canvas.getContext('2d', { willReadFrequently: true })!;
      const blurred = blurImageData(source.getImageData(sx, sy, sw, sh), Math.max(2, mark.width) * k);
      const tmp = document.createElement('canvas');
      tmp.width = sw;
      tmp.height = sh;
      tmp.getContext('2d')!.putImageData(blurred, 0, 0);
      ctx.drawImage(tmp, sx / k, sy / k, sw / k, sh / k);
    }
  }
  ctx.restore();
}

export const blur: MarkTool<BoxMark> = {
  ...boxTool('blur'),
  label: 'Blur / pixelate',
  key: 'B',
  icon: 'M4 4h4v4H4zM10 10h4v4h-4zM16 16h4v4h-4zM16 4h4v4h-4zM4 16h4v4H4z',
  defaults: toolDefaults(10),
  layer: 0,
  colours: false,
  shadow: false,
  controls: [
    {
      type: 'choice',
      option: 'pixelate',
      items: [
        { label: 'Blur', value: false },
        { label: 'Pixelate', value: true },
      ],
    },
    { type: 'slider', option: 'width', label: 'Strength', min: 3, max: 30 },
  ],
  bracket: STROKE_BRACKET,
  fields: { width: 'width', fill: 'fill', pixelate: 'pixelate' },
  rotates: false,
  hits: (mark, p, measure) => hitsArea(blur.box(mark, measure), p),
  draw(ctx, mark, frozen) {
    if (frozen) drawBlur(ctx, mark, frozen);
  },
};
