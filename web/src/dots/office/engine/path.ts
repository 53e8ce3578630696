import { isWalkable, type OfficeFloor, type Point } from "../building/layout";

/*
 * Walking routes inside a floor: a 14 px grid over the floor's walkable area,
 * A* with a fixed neighbour and heap order (so equal-cost routes come out the
 * same every time), string pulling and rounded corners. Seat costs, when
 * given, steer walkers around seated members.
 */

export const CELL = 14;
export const COLS = 119;
export const ROWS = 67;
const CACHE_SIZE = 400;

export interface SeatCosts {
  key: string;
  /** Extra cost per cell, indexed row * COLS + column. */
  grid: ArrayLike<number>;
}

interface FloorGrid {
  blocked: Uint8Array;
  clearance: Uint8Array;
}

const grids = new Map<OfficeFloor, FloorGrid>();

export function floorGrid(floor: OfficeFloor): FloorGrid {
  let grid = grids.get(floor);
  if (grid) return grid;
  const blocked = new Uint8Array(COLS * ROWS);
  for (let row = 0; row < ROWS; row += 1) {
    for (let col = 0; col < COLS; col += 1) {
      blocked[row * COLS + col] = isWalkable(floor, { x: col * CELL + CELL / 2, y: row * CELL + CELL / 2 }) ? 0 : 1;
    }
  }
  const near = (col: number, row: number, reach: number) => {
    for (let dy = -reach; dy <= reach; dy += 1) {
      for (let dx = -reach; dx <= reach; dx += 1) {
        const c = col + dx;
        const r = row + dy;
        if ((dx !== 0 || dy !== 0) && c >= 0 && r >= 0 && c < COLS && r < ROWS && blocked[r * COLS + c]) return true;
      }
    }
    return false;
  };
  const clearance = new Uint8Array(COLS * ROWS);
  for (let row = 0; row < ROWS; row += 1) {
    for (let col = 0; col < COLS; col += 1) clearance[row * COLS + col] = near(col, row, 1) ? 2 : near(col, row, 3) ? 1 : 0;
  }
  grid = { blocked, clearance };
  grids.set(floor, grid);
  return grid;
}

interface Cell {
  col: number;
  row: number;
}

const clampInt = (v: number, hi: number) => Math.min(hi, Math.max(0, v));
export const cellOfPoint = (p: Point): Cell => ({ col: clampInt(Math.floor(p.x / CELL), COLS - 1), row: clampInt(Math.floor(p.y / CELL), ROWS - 1) });
const centreOf = (c: Cell): Point => ({ x: c.col * CELL + CELL / 2, y: c.row * CELL + CELL / 2 });
const index = (c: Cell) => c.row * COLS + c.col;

/** The nearest free cell within 13 rings, or null. */
function snap(grid: FloorGrid, cell: Cell): Cell | null {
  if (!grid.blocked[index(cell)]) return cell;
  for (let r = 1; r <= 13; r += 1) {
    let best: Cell | null = null;
    let bestD = Infinity;
    for (let dy = -r; dy <= r; dy += 1) {
      for (let dx = -r; dx <= r; dx += 1) {
        if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
        const c = { col: cell.col + dx, row: cell.row + dy };
        if (c.col < 0 || c.row < 0 || c.col >= COLS || c.row >= ROWS || grid.blocked[index(c)]) continue;
        const d = dx * dx + dy * dy;
        if (d < bestD) {
          best = c;
          bestD = d;
        }
      }
    }
    if (best) return best;
  }
  return null;
}

function aStar(grid: FloorGrid, start: Cell, goal: Cell, costs?: ArrayLike<number>): number[] | null {
  const size = COLS * ROWS;
  const g = new Float64Array(size).fill(Infinity);
  const came = new Int32Array(size).fill(-1);
  const closed = new Uint8Array(size);
  const heap: { f: number; cell: number }[] = [];
  const push = (entry: { f: number; cell: number }) => {
    heap.push(entry);
    let i = heap.length - 1;
    while (i > 0) {
      const parent = (i - 1) >> 1;
      if (!(heap[i].f < heap[parent].f)) break;
      [heap[i], heap[parent]] = [heap[parent], heap[i]];
      i = parent;
    }
  };
  const pop = () => {
    const top = heap[0];
    const last = heap.pop()!;
    if (heap.length > 0) {
      heap[0] = last;
      let i = 0;
      for (;;) {
        const l = 2 * i + 1;
        const r = l + 1;
        if (l >= heap.length) break;
        const child = r < heap.length && heap[r].f < heap[l].f ? r : l;
        if (!(heap[i].f > heap[child].f)) break;
        [heap[i], heap[child]] = [heap[child], heap[i]];
        i = child;
      }
    }
    return top;
  };
  const h = (cell: number) => Math.hypot((cell % COLS) - goal.col, Math.floor(cell / COLS) - goal.row);
  const from = index(start);
  const to = index(goal);
  g[from] = 0;
  push({ f: h(from), cell: from });
  while (heap.length > 0) {
    const { cell } = pop();
    if (closed[cell]) continue;
    closed[cell] = 1;
    if (cell === to) {
      const path: number[] = [];
      for (let at = cell; at !== -1; at = came[at]) path.unshift(at);
      return path;
    }
    const col = cell % COLS;
    const row = Math.floor(cell / COLS);
    for (let dy = -1; dy <= 1; dy += 1) {
      for (let dx = -1; dx <= 1; dx += 1) {
        if (dx === 0 && dy === 0) continue;
        const c = col + dx;
        const r = row + dy;
        if (c < 0 || r < 0 || c >= COLS || r >= ROWS) continue;
        const next = r * COLS + c;
        if (grid.blocked[next] || closed[next]) continue;
        if (dx !== 0 && dy !== 0 && (grid.blocked[row * COLS + c] || grid.blocked[r * COLS + col])) continue;
        const step = (dx !== 0 && dy !== 0 ? 1.4142 : 1) + 0.55 * grid.clearance[next] + (costs ? costs[next] : 0);
        const tentative = g[cell] + step;
        if (tentative < g[next]) {
          g[next] = tentative;
          came[next] = cell;
          push({ f: tentative + h(next), cell: next });
        }
      }
    }
  }
  return null;
}

const cellPoint = (cell: number): Point => centreOf({ col: cell % COLS, row: Math.floor(cell / COLS) });

function inSight(grid: FloorGrid, a: Point, b: Point): boolean {
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  const steps = Math.max(1, Math.ceil(length / 7));
  for (let i = 0; i <= steps; i += 1) {
    const t = i / steps;
    if (grid.blocked[index(cellOfPoint({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t }))]) return false;
  }
  return true;
}

function segmentCost(costs: ArrayLike<number>, a: Point, b: Point): number {
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  const samples = Math.max(1, Math.ceil(length / 7));
  let sum = 0;
  for (let i = 0; i < samples; i += 1) {
    const t = (i + 0.5) / samples;
    sum += costs[index(cellOfPoint({ x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t }))];
  }
  return (sum / samples) * (length / CELL);
}

function pullStrings(grid: FloorGrid, cells: number[], costs?: ArrayLike<number>): Point[] {
  const points = cells.map(cellPoint);
  const out: Point[] = [points[0]];
  let i = 0;
  while (i < points.length - 1) {
    let next = i + 1;
    for (let j = points.length - 1; j > i + 1; j -= 1) {
      if (!inSight(grid, points[i], points[j])) continue;
      if (costs) {
        let own = 0;
        for (let k = i + 1; k <= j; k += 1) own += costs[cells[k]];
        if (segmentCost(costs, points[i], points[j]) > own + 0.01) continue;
      }
      next = j;
      break;
    }
    out.push(points[next]);
    i = next;
  }
  return out;
}

const cache = new Map<string, Point[]>();

function walkableSegment(floor: OfficeFloor, a: Point, b: Point): boolean {
  const length = Math.hypot(b.x - a.x, b.y - a.y);
  const steps = Math.max(1, Math.ceil(length / 5));
  for (let i = 0; i <= steps; i += 1) {
    const t = i / steps;
    if (!isWalkable(floor, { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t })) return false;
  }
  return true;
}

function roundCorners(floor: OfficeFloor, points: Point[], costs?: ArrayLike<number>): Point[] {
  if (points.length < 3) return points;
  const out: Point[] = [points[0]];
  const costAt = (p: Point) => (costs ? costs[index(cellOfPoint(p))] : 0);
  for (let i = 1; i < points.length - 1; i += 1) {
    const [prev, at, next] = [points[i - 1], points[i], points[i + 1]];
    const inLen = Math.hypot(at.x - prev.x, at.y - prev.y);
    const outLen = Math.hypot(next.x - at.x, next.y - at.y);
    const cut = Math.min(38, 0.45 * inLen, 0.45 * outLen);
    if (cut < 7) {
      out.push(at);
      continue;
    }
    const before = { x: at.x + ((prev.x - at.x) / inLen) * cut, y: at.y + ((prev.y - at.y) / inLen) * cut };
    const after = { x: at.x + ((next.x - at.x) / outLen) * cut, y: at.y + ((next.y - at.y) / outLen) * cut };
    const curve = [before];
    for (const t of [0.2, 0.4, 0.6, 0.8]) {
      const u = 1 - t;
      curve.push({ x: u * u * before.x + 2 * u * t * at.x + t * t * after.x, y: u * u * before.y + 2 * u * t * at.y + t * t * after.y });
    }
    curve.push(after);
    let ok = true;
    let last = out[out.length - 1];
    for (const p of curve) {
      if (!walkableSegment(floor, last, p)) {
        ok = false;
        break;
      }
      last = p;
    }
    if (ok && costs) {
      const highest = Math.max(costAt(before), costAt(at), costAt(after));
      ok = curve.every((p) => costAt(p) <= highest);
    }
    if (ok) out.push(...curve);
    else out.push(at);
  }
  out.push(points[points.length - 1]);
  return out;
}

/** A walking route on a floor from `from` to `to`; a straight line when no route is found. */
export function findPath(floor: OfficeFloor, from: Point, to: Point, seatCosts?: SeatCosts): Point[] {
  const grid = floorGrid(floor);
  const start = snap(grid, cellOfPoint(from));
  const goal = snap(grid, cellOfPoint(to));
  if (!start || !goal) return [from, to];
  const key = `${floor}|${start.col},${start.row}|${goal.col},${goal.row}|${seatCosts?.key ?? ""}`;
  let smoothed = cache.get(key);
  if (!smoothed) {
    const cells = aStar(grid, start, goal, seatCosts?.grid);
    if (!cells) return [from, to];
    smoothed = pullStrings(grid, cells, seatCosts?.grid);
    cache.set(key, smoothed);
    if (cache.size > CACHE_SIZE) cache.delete(cache.keys().next().value!);
  }
  const result: Point[] = [from];
  for (const p of smoothed) {
    const last = result[result.length - 1];
    if (Math.hypot(p.x - last.x, p.y - last.y) > 2) result.push(p);
  }
  const last = result[result.length - 1];
  if (result.length > 1 && Math.hypot(to.x - last.x, to.y - last.y) <= 2) result[result.length - 1] = to;
  else result.push(to);
  return roundCorners(floor, result, seatCosts?.grid);
}

/** Forgets cached routes (benchmarks measure uncached searches with it). */
export function clearPathCache(): void {
  cache.clear();
}

export const pathCacheSize = (): number => cache.size;
