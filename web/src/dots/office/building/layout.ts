/*
 * The office building's fixed frame: four floors of 1664 x 936 px (yard,
 * café, office, chairman's room), their seat zones, trip spots, obstacles and
 * walkable areas. The tables fit the floor pictures, so they are fixed.
 */

export const OFFICE_W = 1664;
export const OFFICE_H = 936;
export const DOOR_POINT = { x: 832, y: 836 } as const;
export const STREET_POINT = { x: 832, y: 1050 } as const;

export type OfficeFloor = 0 | 1 | 2 | 3;
export type Rect = readonly [x0: number, y0: number, x1: number, y1: number];
export interface Point {
  x: number;
  y: number;
}

type ZoneRow = readonly [name: string, x: number, y: number];

const FLOOR1_ZONES: readonly ZoneRow[] = [
  ["sofa1", 155, 640], ["sofa2", 285, 640], ["sofa4", 447, 716], ["sofa5", 429, 330], ["sofa6", 568, 330], ["sofa7", 350, 457],
  ["sofa8", 480, 457], ["sofa9", 615, 470], ["sofa10", 754, 470], ["sofa11", 596, 636], ["sofa12", 746, 636], ["sofa13", 970, 414],
  ["sofa14", 1096, 414], ["sofa15", 1205, 699], ["sofa16", 1455, 699],
  ["bar1", 725, 246], ["bar2", 820, 246], ["bar3", 914, 246], ["bar4", 1010, 246],
  ["queue1", 1300, 515], ["queue2", 1214, 515], ["queue3", 1128, 515], ["queue4", 1042, 515], ["queue5", 956, 515], ["queue6", 870, 515],
  ["floor1-extra1", 855, 610], ["floor1-extra2", 1010, 610], ["floor1-extra3", 850, 742], ["floor1-extra4", 1020, 742],
  ["floor1-extra5", 1140, 300], ["floor1-extra6", 1140, 430],
];

const FLOOR2_ZONES: readonly ZoneRow[] = [
  ["desk1", 508, 323], ["desk2", 719, 325], ["desk3", 925, 328], ["desk4", 1123, 326], ["desk5", 484, 496], ["desk6", 711, 496],
  ["desk7", 924, 498], ["desk8", 1140, 499], ["desk9", 831, 733],
  ["queue1", 1318, 300], ["queue2", 1336, 362], ["queue3", 1354, 424], ["queue4", 1372, 486],
  ["floor2-extra1", 355, 450], ["floor2-extra2", 605, 535], ["floor2-extra3", 1032, 535], ["floor2-extra4", 560, 650],
  ["floor2-extra5", 1120, 625], ["floor2-extra6", 1280, 480], ["floor2-extra7", 370, 760], ["floor2-extra8", 480, 750],
  ["floor2-extra9", 1220, 748], ["floor2-extra10", 670, 800], ["floor2-extra11", 995, 805],
];

// At night the back desks sit one pixel lower in the picture.
const FLOOR2_NIGHT: Readonly<Record<string, readonly [number, number]>> = {
  desk1: [508, 324], desk2: [719, 326], desk3: [925, 329], desk4: [1123, 327], desk8: [1140, 500],
};

const FLOOR3_ZONES: readonly ZoneRow[] = [
  ["lead", 844, 231], ["secretary", 545, 300], ["approval1", 551, 490], ["approval2", 744, 490], ["approval3", 923, 490],
  ["approval4", 1124, 490], ["floor3-extra1", 550, 620], ["floor3-extra2", 730, 620], ["floor3-extra3", 910, 620],
  ["floor3-extra4", 1090, 620], ["floor3-extra5", 580, 750], ["floor3-extra6", 1090, 750],
];

export interface Zone {
  name: string;
  x: number;
  y: number;
}

/** The seat zones of a floor in table order (the yard has none of its own). */
export function floorZones(floor: OfficeFloor, night = false): Zone[] {
  const rows = floor === 1 ? FLOOR1_ZONES : floor === 2 ? FLOOR2_ZONES : floor === 3 ? FLOOR3_ZONES : [];
  return rows.map(([name, x, y]) => {
    const moved = floor === 2 && night ? FLOOR2_NIGHT[name] : undefined;
    return moved ? { name, x: moved[0], y: moved[1] } : { name, x, y };
  });
}

export const TEMPORARY_ZONES = {
  "approval-stamp": { floor: 3, x: 844, y: 365 },
  "coffee-receive": { floor: 1, x: 1300, y: 515 },
} as const;

/** The figure's width as a fraction of the canvas width. */
export function seatSize(zone: string, floor: OfficeFloor): number {
  if (floor === 0 && zone.startsWith("yard-")) return 88 / OFFICE_W;
  if (zone === "lead") return 132 / OFFICE_W;
  if (zone.startsWith("queue") || zone.startsWith("bar")) return 72 / OFFICE_W;
  return 106 / OFFICE_W;
}

export interface Spot {
  id: string;
  kind: string;
  x: number;
  y: number;
}

const spot = (id: string, kind: string, x: number, y: number): Spot => ({ id, kind, x, y });

export const FLOOR_SPOTS: Readonly<Record<OfficeFloor, readonly Spot[]>> = {
  0: [spot("yard-front", "front", 832, 746), spot("yard-bench1", "lounge", 240, 744), spot("yard-bench2", "lounge", 1420, 744)],
  1: [
    spot("coffee1", "coffee", 1150, 280), spot("coffee2", "coffee", 1150, 430), spot("window1", "window", 1090, 250), spot("shelf1", "shelf", 280, 340),
    spot("lounge1", "lounge", 560, 710), spot("lounge2", "lounge", 490, 740), spot("meet1", "meet", 855, 570), spot("meet2", "meet", 1000, 570),
    spot("board1", "board", 1130, 700), spot("plant1", "plant", 1030, 800), spot("front1", "front", 700, 800), spot("front2", "front", 970, 800),
  ],
  2: [
    spot("coffee1", "coffee", 1402, 356), spot("coffee2", "coffee", 1468, 436), spot("window1", "window", 352, 292), spot("window2", "window", 1236, 276),
    spot("plant1", "plant", 150, 466), spot("plant2", "plant", 626, 800), spot("plant3", "plant", 1030, 806), spot("lounge1", "lounge", 462, 712),
    spot("lounge2", "lounge", 236, 746), spot("shelf1", "shelf", 298, 396), spot("shelf2", "shelf", 1534, 544), spot("front1", "front", 690, 800),
    spot("front2", "front", 970, 800), spot("meet1", "meet", 1384, 748), spot("meet2", "meet", 1236, 744), spot("board1", "board", 1076, 690),
    spot("rack1", "rack", 322, 507),
  ],
  3: [
    spot("window1", "window", 1150, 253), spot("shelf1", "shelf", 420, 240), spot("lounge1", "lounge", 540, 610), spot("meet1", "meet", 1260, 500),
    spot("board1", "board", 1200, 370), spot("plant1", "plant", 1030, 800), spot("front1", "front", 700, 800), spot("front2", "front", 970, 800),
  ],
};

/** Drawn objects of floor 2 that also block walking, anchored at their bottom centre. */
export const SCENE_PROPS = [
  { id: "whiteboard", x: 1190, y: 668, w: 118, h: 124 },
  { id: "rack", x: 232, y: 505, w: 62, h: 128 },
] as const;

const propFootprint = (p: { x: number; y: number; w: number }): Rect => [p.x - p.w / 2 + 6, p.y - 24, p.x + p.w / 2 - 6, p.y + 4];

const SHARED_BACK: readonly Rect[] = [
  [1262, 88, 1352, 218], [250, 50, 345, 218], [140, 258, 208, 402], [8, 578, 102, 742], [522, 758, 598, 852], [1072, 758, 1152, 852],
];

export const FLOOR_OBSTACLES: Readonly<Record<OfficeFloor, readonly Rect[]>> = {
  0: [[0, 585, 738, 692], [932, 585, 1664, 692], [120, 645, 470, 718], [1200, 645, 1535, 718]],
  1: [
    [75, 520, 428, 640], [150, 648, 322, 725], [382, 582, 495, 714], [402, 220, 590, 326], [325, 342, 502, 450], [590, 338, 773, 461],
    [570, 512, 774, 628], [930, 292, 1120, 404], [695, 162, 1040, 236], [1360, 159, 1500, 355], [1470, 284, 1565, 498], [1190, 555, 1480, 691],
    [1555, 445, 1625, 650], [1560, 640, 1665, 765], ...SHARED_BACK,
  ],
  2: [
    ...[508, 719, 925, 1123].map((x): Rect => [x - 80, 178, x + 80, 318]),
    ...[484, 711, 924, 1140].map((x): Rect => [x - 84, 340, x + 84, 498]),
    [655, 548, 1005, 738], [75, 520, 428, 640], [150, 648, 322, 725], [348, 682, 424, 750], [1258, 556, 1512, 725], [1362, 160, 1478, 336],
    [1470, 280, 1565, 400], [1555, 445, 1625, 650], [1505, 350, 1595, 525], [1560, 640, 1665, 765], ...SHARED_BACK, [192, 172, 272, 372],
    ...SCENE_PROPS.map(propFootprint),
  ],
  3: [
    [648, 224, 1026, 344], [490, 373, 606, 480], [691, 373, 800, 480], [870, 373, 979, 480], [1064, 373, 1183, 480], [622, 395, 670, 467],
    [992, 395, 1036, 467], [75, 520, 428, 640], [150, 648, 322, 725], [348, 682, 424, 750], [1298, 560, 1550, 717], [1410, 130, 1570, 390],
    [1555, 445, 1625, 650], ...SHARED_BACK,
  ],
};

/** A court point (u, t in [0, 1]) of the yard's trapezoid futsal court. */
export function courtPoint(u: number, t: number): Point {
  const r = 220 - 140 * t;
  return { x: r + (OFFICE_W - 2 * r) * u, y: 220 + 360 * t };
}

/** Whether a point lies inside the court with margin `m` (a negative margin tests a larger court). */
export function inCourt(p: Point, m: number): boolean {
  const r = 220 - (140 * (p.y - 220)) / 360;
  return p.y >= 220 + m && p.y <= 580 - m && p.x >= r + m && p.x <= OFFICE_W - r - m;
}

function inOpenArea(floor: OfficeFloor, p: Point): boolean {
  if (floor === 0) {
    return inCourt(p, 8) || (p.x >= 760 && p.x <= 920 && p.y >= 540 && p.y <= 858) || (p.x >= 100 && p.x <= 1560 && p.y >= 714 && p.y <= 800);
  }
  const bottom = p.x >= 500 && p.x <= 1165 ? 858 : 765;
  return p.y >= 212 && p.y <= bottom && p.x <= 1558 && p.x >= Math.max(54, 190 - 0.55 * (p.y - 212));
}

/** Whether a point of a floor is open and more than 6 px from every obstacle. */
export function isWalkable(floor: OfficeFloor, p: Point): boolean {
  if (!inOpenArea(floor, p)) return false;
  return !FLOOR_OBSTACLES[floor].some(([x0, y0, x1, y1]) => x0 - 6 < p.x && p.x < x1 + 6 && y0 - 6 < p.y && p.y < y1 + 6);
}

/** Distance from `p` to the outside of the box [x0, x1] × [y0, y1] (0 when outside it). */
function depthInBox(p: Point, x0: number, y0: number, x1: number, y1: number): number {
  return Math.max(0, Math.min(p.x - x0, x1 - p.x, p.y - y0, y1 - p.y));
}

/** Distance from `p` to a box (0 when inside it). */
function distToBox(p: Point, x0: number, y0: number, x1: number, y1: number): number {
  return Math.hypot(Math.max(0, x0 - p.x, p.x - x1), Math.max(0, y0 - p.y, p.y - y1));
}

/** Distance from `p` to the edge of its floor's open area (0 outside it); never more than the true distance. */
function openDepth(floor: OfficeFloor, p: Point): number {
  if (floor === 0) {
    // The court (a trapezoid, 8 px in) and the two paved strips; a point's depth in the union is at least its depth in each part.
    const y = p.y;
    const slant = 140 / 360;
    const norm = Math.hypot(1, slant);
    const court = Math.max(0, Math.min(y - 228, 572 - y, (p.x - (220 - slant * (y - 220)) - 8) / norm, (OFFICE_W - (220 - slant * (y - 220)) - 8 - p.x) / norm));
    return Math.max(court, depthInBox(p, 760, 540, 920, 858), depthInBox(p, 100, 714, 1560, 800));
  }
  if (!inOpenArea(floor, p)) return 0;
  const slanted = (p.x - 190 + 0.55 * (p.y - 212)) / Math.hypot(1, 0.55);
  // The bottom edge steps down to 858 between x 500 and 1165.
  const bottom = Math.min(858 - p.y, distToBox(p, -Infinity, 765, 500, Infinity), distToBox(p, 1165, 765, Infinity, Infinity));
  return Math.max(0, Math.min(p.y - 212, 1558 - p.x, p.x - 54, slanted, bottom));
}

/**
 * How far a point may be moved in any direction and stay walkable: the distance
 * to the nearest wall or obstacle (obstacles counted with their 6 px margin).
 * 0 for a point that is not walkable.
 */
export function wallDistance(floor: OfficeFloor, p: Point): number {
  let best = openDepth(floor, p);
  for (const [x0, y0, x1, y1] of FLOOR_OBSTACLES[floor]) {
    if (best <= 0) return 0;
    best = Math.min(best, distToBox(p, x0 - 6, y0 - 6, x1 + 6, y1 + 6));
  }
  return Math.max(0, best);
}

export type SeatKind = "sofa" | "bar" | "board" | "massage" | "dining";

export interface SeatedLook {
  kind: SeatKind;
  /** How far the figure is lowered, as a share of its size. */
  drop: number;
  /** The figure's vertical squash. */
  squash: number;
}

export interface SeatingPose {
  /** Walking, exiting, entering or greeting members are never seated. */
  moving: boolean;
  atHome: boolean;
  /** The act of the trip the member is on, when away from home. */
  tripAct?: string | null;
  x: number;
  y: number;
}

const seated = (kind: SeatKind, drop: number, squash: number): SeatedLook => ({ kind, drop, squash });

/** How a member sits at its seat or trip spot, or null when it stands. */
export function seatKind(floor: OfficeFloor, zone: string, pose: SeatingPose | null): SeatedLook | null {
  if (pose?.moving) return null;
  const home = pose === null || pose.atHome;
  if (floor === 3) return zone.startsWith("approval") && home ? seated("sofa", 0.14, 0.86) : null;
  if (floor !== 1) return null;
  if (!home && pose) {
    if (pose.tripAct === "coffee") return seated("bar", 0.12, 0.91);
    if (pose.tripAct === "chat" && pose.x > 1180 && pose.y > 540) return seated("board", 0.16, 0.83);
    return null;
  }
  if (zone.startsWith("bar")) return seated("bar", 0.14, 0.86);
  const sofa = /^sofa(\d+)$/.exec(zone);
  if (!sofa) return null;
  const n = Number(sofa[1]);
  if (n === 4) return seated("massage", 0.14, 0.84);
  if (n >= 5 && n <= 14) return seated("dining", 0.17, 0.86);
  if (n === 15 || n === 16) return seated("board", 0.14, 0.86);
  if (n === 1 || n === 2) return seated("sofa", 0.14, 0.86);
  return null;
}

export interface Monitor {
  dx: number;
  width: number;
  height: number;
}

/** Where a working member's monitors stand, relative to its seat (dy upward), or null. */
export function deskGeometry(floor: OfficeFloor, zone: string): { dy: number; w: number; monitors: Monitor[] } | null {
  const monitor = (dx: number, width: number): Monitor => ({ dx, width, height: 0.64 * width });
  if (floor === 2 && (zone === "lead" || zone === "desk9")) {
    const w = 170;
    return { dy: 183, w, monitors: [monitor(-w / 4, 0.5 * 0.86 * w), monitor(w / 4, 0.5 * 0.86 * w)] };
  }
  if (floor === 2 && zone.startsWith("desk")) return { dy: 125, w: 68, monitors: [monitor(0, 0.86 * 68)] };
  if (floor === 3 && zone === "lead") return { dy: 10, w: 64, monitors: [monitor(-82, 0.86 * 64)] };
  return null;
}
