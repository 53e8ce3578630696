/** A box in stage px. */
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The overlapping area of two boxes. */
export function overlapArea(a: Rect, b: Rect): number {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

/** Whether two boxes come closer than `gap` px. */
export function near(a: Rect, b: Rect, gap: number): boolean {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

export const covered = (box: Rect, others: readonly Rect[]): number => others.reduce((sum, o) => sum + overlapArea(box, o), 0);
