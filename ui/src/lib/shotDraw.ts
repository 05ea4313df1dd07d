// Drawing the overlay's marks on a 2D canvas whose transform maps layout pixels to its pixels.
import {
  contrastColor,
  drawingOrder,
  MARK_FONT,
  textLayout,
  type BoxMark,
  type LineMark,
  type Mark,
  type Rect,
  type TextMark,
} from './shot';

// The frozen image as a canvas at its natural size, and how many of its pixels make a layout pixel.
export interface Frozen {
  canvas: HTMLCanvasElement;
  ratio: number;
}

const SHADOW = 'rgba(0, 0, 0, 0.42)';

function withShadow(ctx: CanvasRenderingContext2D, on: boolean) {
  if (on) {
    ctx.shadowColor = SHADOW;
    ctx.shadowBlur = 6;
    ctx.shadowOffsetY = 1.5;
  } else {
    ctx.shadowColor = 'transparent';
    ctx.shadowBlur = 0;
    ctx.shadowOffsetY = 0;
  }
}

export function markFont(size: number): string {
  return `700 ${size}px ${MARK_FONT}`;
}

// Text widths measured with the font the marks are drawn in.
export function textMeasurer(ctx: CanvasRenderingContext2D) {
  return (text: string, size: number) => {
    ctx.save();
    ctx.font = markFont(size);
    const width = ctx.measureText(text).width;
    ctx.restore();
    return width;
  };
}

function alpha(color: string, a: number): string {
  const value = parseInt(color.slice(1), 16);
  return `rgba(${(value >> 16) & 255}, ${(value >> 8) & 255}, ${value & 255}, ${a})`;
}

function rotateAbout(ctx: CanvasRenderingContext2D, r: Rect, rot: number) {
  const cx = r.x + r.w / 2;
  const cy = r.y + r.h / 2;
  ctx.translate(cx, cy);
  ctx.rotate(rot);
  ctx.translate(-cx, -cy);
}

function roundedRect(ctx: CanvasRenderingContext2D, r: Rect, radius: number) {
  const rr = Math.max(0, Math.min(radius, r.w / 2, r.h / 2));
  ctx.beginPath();
  ctx.moveTo(r.x + rr, r.y);
  ctx.arcTo(r.x + r.w, r.y, r.x + r.w, r.y + r.h, rr);
  ctx.arcTo(r.x + r.w, r.y + r.h, r.x, r.y + r.h, rr);
  ctx.arcTo(r.x, r.y + r.h, r.x, r.y, rr);
  ctx.arcTo(r.x, r.y, r.x + r.w, r.y, rr);
  ctx.closePath();
}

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
export function blurImageData(image: ImageData, sigma: number): ImageData {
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

function drawArrow(ctx: CanvasRenderingContext2D, mark: LineMark) {
  const { a, b } = mark;
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  const L = Math.min(Math.max(16, 4.4 * mark.width), 0.7 * length);
  const angle = Math.atan2(b.y - a.y, b.x - a.x);
  const back = (d: number, turn: number) => ({
    x: b.x - d * Math.cos(angle + turn),
    y: b.y - d * Math.sin(angle + turn),
  });
  const shaftEnd = back(0.78 * L, 0);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(shaftEnd.x, shaftEnd.y);
  ctx.stroke();
  const left = back(L, -0.42);
  const right = back(L, 0.42);
  ctx.beginPath();
  ctx.moveTo(b.x, b.y);
  ctx.lineTo(left.x, left.y);
  ctx.quadraticCurveTo(shaftEnd.x, shaftEnd.y, right.x, right.y);
  ctx.closePath();
  ctx.fill();
  ctx.lineWidth = Math.max(1, 0.5 * mark.width);
  ctx.stroke();
}

function drawText(ctx: CanvasRenderingContext2D, mark: TextMark) {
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
}

export function drawMark(ctx: CanvasRenderingContext2D, mark: Mark, frozen: Frozen | null) {
  ctx.save();
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  ctx.strokeStyle = mark.color;
  ctx.fillStyle = mark.color;
  ctx.lineWidth = mark.width;
  switch (mark.kind) {
    case 'rect':
    case 'ellipse': {
      rotateAbout(ctx, mark, mark.rot);
      const outline = () => {
        if (mark.kind === 'rect') roundedRect(ctx, mark, 0.6 * mark.width);
        else {
          ctx.beginPath();
          ctx.ellipse(mark.x + mark.w / 2, mark.y + mark.h / 2, mark.w / 2, mark.h / 2, 0, 0, Math.PI * 2);
        }
      };
      if (mark.fill !== 'none') {
        outline();
        ctx.fillStyle = mark.fill === 'soft' ? alpha(mark.color, 0.22) : mark.color;
        ctx.fill();
      }
      withShadow(ctx, mark.shadow);
      if (mark.fill !== 'solid') {
        outline();
        ctx.stroke();
      }
      break;
    }
    case 'highlight':
      ctx.globalCompositeOperation = 'multiply';
      ctx.fillStyle = alpha(mark.color, 0.55);
      ctx.fillRect(mark.x, mark.y, mark.w, mark.h);
      break;
    case 'blur':
      if (frozen) drawBlur(ctx, mark, frozen);
      break;
    case 'line':
      withShadow(ctx, mark.shadow);
      ctx.beginPath();
      ctx.moveTo(mark.a.x, mark.a.y);
      ctx.lineTo(mark.b.x, mark.b.y);
      ctx.stroke();
      break;
    case 'arrow':
      withShadow(ctx, mark.shadow);
      drawArrow(ctx, mark);
      break;
    case 'pen': {
      withShadow(ctx, mark.shadow);
      const pts = mark.pts;
      ctx.beginPath();
      ctx.moveTo(pts[0].x, pts[0].y);
      if (pts.length === 1) ctx.lineTo(pts[0].x + 0.01, pts[0].y);
      for (let i = 1; i < pts.length - 1; i++) {
        ctx.quadraticCurveTo(pts[i].x, pts[i].y, (pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
      }
      if (pts.length > 1) ctx.lineTo(pts[pts.length - 1].x, pts[pts.length - 1].y);
      ctx.stroke();
      break;
    }
    case 'text':
      drawText(ctx, mark);
      break;
    case 'step': {
      withShadow(ctx, mark.shadow);
      ctx.beginPath();
      ctx.arc(mark.x, mark.y, mark.r, 0, Math.PI * 2);
      ctx.fill();
      withShadow(ctx, false);
      ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
      ctx.lineWidth = Math.max(1.5, 0.12 * mark.r);
      ctx.stroke();
      ctx.fillStyle = contrastColor(mark.color);
      ctx.font = markFont(Math.round(1.05 * mark.r));
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(String(mark.n), mark.x, mark.y + 0.06 * mark.r);
      break;
    }
  }
  ctx.restore();
}

// The region's part of the frozen image and the marks, clipped to the region.
export function drawComposition(
  ctx: CanvasRenderingContext2D,
  region: Rect,
  frozen: Frozen,
  marks: Mark[],
  extra: Mark | null,
) {
  ctx.save();
  ctx.beginPath();
  ctx.rect(region.x, region.y, region.w, region.h);
  ctx.clip();
  const k = frozen.ratio;
  ctx.drawImage(
    frozen.canvas,
    region.x * k,
    region.y * k,
    region.w * k,
    region.h * k,
    region.x,
    region.y,
    region.w,
    region.h,
  );
  for (const mark of drawingOrder(marks)) drawMark(ctx, mark, frozen);
  if (extra) drawMark(ctx, extra, frozen);
  ctx.restore();
}
