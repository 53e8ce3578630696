import { furnitureDef, type OwnedSet } from "./catalog";
import { blockedCells, cellKey, findGridPath, inRoom, isWallPlacement, visibleItems, type Cell, type RoomLayout } from "./layout";
import { cellOf, centre, chooseTarget, dist, freeCells, type Point, type RoomPose, type RoomTarget } from "./lifeTargets";
import { collides, EPS, routeOf, roundCorners, stride, turnToward, WALK_SPEED, type RoomRoute } from "./lifeWalk";

/*
 * The Dot's life in its room: resting at a target, setting off for the next
 * one, walking its route or by the keys, and staying sound when the room
 * changes. Pure functions over plain records; every random draw comes from
 * the context's `rnd`.
 */

export interface RoomLife {
  pos: Point;
  heading: number;
  pose: RoomPose;
  lift: number;
  route: RoomRoute | null;
  s: number;
  goal: RoomTarget | null;
  exit: Cell | null;
  wait: number;
  phase: number;
  using: string | null;
}

export interface RoomContext {
  layout: RoomLayout;
  owned: OwnedSet;
  working: boolean;
  rnd: () => number;
}

export function restAt(target: RoomTarget, rnd: () => number): RoomLife {
  return {
    pos: { ...target.at },
    heading: target.heading,
    pose: target.pose,
    lift: target.lift,
    route: null,
    s: 0,
    goal: null,
    exit: target.lift > 0 ? { ...target.approach } : null,
    wait: 3 + 5 * rnd(),
    phase: 0,
    using: target.id ?? null,
  };
}

export function startLife(ctx: RoomContext): RoomLife {
  return restAt(chooseTarget(ctx.layout, ctx.owned, ctx.rnd, ctx.working), ctx.rnd);
}

/** Sets the life walking to `target`, or leaves it in place a little while when the target cannot be reached. */
export function planRoute(life: RoomLife, target: RoomTarget, ctx: RoomContext): RoomLife {
  const pts: Point[] = [{ ...life.pos }];
  let start: Cell;
  if (life.lift > 0 && life.exit) {
    start = life.exit;
    pts.push(centre(life.exit));
  } else {
    start = cellOf(life.pos);
  }
  const path = findGridPath(blockedCells(ctx.layout, ctx.owned), start, target.approach);
  if (!path) {
    return { ...life, route: null, goal: null, s: 0, pose: life.pose === "walk" ? "stand" : life.pose, wait: 1 + 2 * ctx.rnd() };
  }
  for (const cell of path) pts.push(centre(cell));
  if (dist(target.at, pts[pts.length - 1]) > 0.001) pts.push({ ...target.at });
  const route = routeOf(roundCorners(pts));
  if (route.total < 0.001) return restAt(target, ctx.rnd);
  return { ...life, route, s: 0, goal: target, pose: "walk", lift: 0, exit: null, using: null };
}

export function stepLife(life: RoomLife, dt: number, ctx: RoomContext): RoomLife {
  if (life.route && life.goal) {
    const { pts, len, total } = life.route;
    const s = life.s + WALK_SPEED * dt;
    if (s >= total) return restAt(life.goal, ctx.rnd);
    let i = 1;
    while (i < len.length - 1 && len[i] < s) i += 1;
    const from = pts[i - 1];
    const to = pts[i];
    const segment = len[i] - len[i - 1];
    const f = segment > 0 ? (s - len[i - 1]) / segment : 0;
    const pos = { x: from.x + (to.x - from.x) * f, y: from.y + (to.y - from.y) * f };
    const heading = turnToward(life.heading, Math.atan2(to.y - from.y, to.x - from.x), dt);
    return { ...life, s, pos, heading, phase: life.phase + stride(dt) };
  }
  const rested: RoomLife = { ...life, pose: life.pose === "walk" ? "stand" : life.pose, wait: life.wait - dt };
  if (rested.wait > 0) return rested;
  const target = chooseTarget(ctx.layout, ctx.owned, ctx.rnd, ctx.working);
  return planRoute({ ...rested, wait: 0 }, target, ctx);
}

/** One step of walking by the held keys; `dir` is the sum of their `KEY_DIRECTIONS`. */
export function stepWalkKeys(life: RoomLife, dir: Point, dt: number, ctx: RoomContext): RoomLife {
  let current = life;
  if (current.lift > 0 && current.exit) current = { ...current, pos: centre(current.exit), lift: 0, exit: null };
  const length = Math.hypot(dir.x, dir.y);
  if (length < EPS) return current.pose === "walk" ? { ...current, pose: "stand" } : current;
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const step = (WALK_SPEED * dt) / Math.max(1, length);
  let pos = current.pos;
  const alongX = { x: pos.x + dir.x * step, y: pos.y };
  if (!collides(alongX, blocked)) pos = alongX;
  const alongY = { x: pos.x, y: pos.y + dir.y * step };
  if (!collides(alongY, blocked)) pos = alongY;
  return {
    ...current,
    pos,
    heading: turnToward(current.heading, Math.atan2(dir.y, dir.x), dt),
    pose: "walk",
    route: null,
    goal: null,
    using: null,
    wait: 4,
    phase: current.phase + stride(dt),
  };
}

const isWalking = (life: RoomLife) => life.route !== null && life.goal !== null;

/** Makes a resting Dot pick a new target at its next step; a walking one walks on. */
export function wakeLife(life: RoomLife): RoomLife {
  return isWalking(life) ? life : { ...life, wait: 0 };
}

/** The target a tap on the floor sends the Dot to, or null for a cell outside the room or blocked. */
export function tapFloorTarget(layout: RoomLayout, owned: OwnedSet, life: RoomLife, cell: Cell): RoomTarget | null {
  if (!inRoom(cell.x, cell.y) || blockedCells(layout, owned).has(cellKey(cell.x, cell.y))) return null;
  return { pose: "stand", at: centre(cell), heading: life.heading, lift: 0, approach: { ...cell } };
}

function wallOverCell(layout: RoomLayout, owned: OwnedSet, cell: Cell): boolean {
  return visibleItems(layout, owned).some((p) => {
    if (!isWallPlacement(p) || p.h !== 0) return false;
    const w = furnitureDef(p.item)?.w ?? 1;
    const slot = p.wall === "L" ? (cell.y === 0 ? cell.x : -1) : cell.x === 0 ? cell.y : -1;
    return slot >= p.pos && slot < p.pos + w;
  });
}

/** Where the Dot waits while the room is decorated: a free cell out of the way, or null. */
export function editStartLife(ctx: RoomContext): RoomLife | null {
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const isBlocked = (x: number, y: number) => blocked.has(cellKey(x, y));
  let best: Cell | null = null;
  let bestScore = Infinity;
  for (const cell of freeCells(blocked)) {
    const { x, y } = cell;
    const score =
      120 * [isBlocked(x - 1, y), isBlocked(x, y - 1), isBlocked(x - 1, y - 1)].filter(Boolean).length +
      100 * Math.min(x, y) +
      4 * (7 - Math.abs(x - y)) +
      (wallOverCell(ctx.layout, ctx.owned, cell) ? 50 : 0) +
      (x > y ? 1 : 0);
    if (score < bestScore) {
      best = cell;
      bestScore = score;
    }
  }
  if (!best) return null;
  return {
    pos: centre(best),
    heading: Math.PI / 4,
    pose: "stand",
    lift: 0,
    route: null,
    s: 0,
    goal: null,
    exit: null,
    wait: 3,
    phase: 0,
    using: null,
  };
}

/** Brings a life in line with a changed layout or owned set. */
export function reconcileLife(life: RoomLife | null, ctx: RoomContext, editing: boolean): RoomLife | null {
  const blocked = blockedCells(ctx.layout, ctx.owned);
  const visibleIds = new Set(visibleItems(ctx.layout, ctx.owned).map((p) => p.id));
  if (editing) {
    if (!life || isWalking(life) || life.lift > 0) return editStartLife(ctx);
    const cell = cellOf(life.pos);
    if (blocked.has(cellKey(cell.x, cell.y)) || wallOverCell(ctx.layout, ctx.owned, cell)) return editStartLife(ctx);
    return life;
  }
  if (!life) return startLife(ctx);
  if (life.using !== null && !visibleIds.has(life.using)) return startLife(ctx);
  if (isWalking(life)) {
    const goal = life.goal!;
    if (goal.id !== undefined && !visibleIds.has(goal.id)) return startLife(ctx);
    if (blocked.has(cellKey(goal.approach.x, goal.approach.y))) return startLife(ctx);
    return life;
  }
  if (life.using === null && life.lift === 0) {
    const cell = cellOf(life.pos);
    if (blocked.has(cellKey(cell.x, cell.y))) return startLife(ctx);
  }
  return life;
}
