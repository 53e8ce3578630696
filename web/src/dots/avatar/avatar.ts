import { defaultIdentity, validateIdentity, type DotIdentity, type DotShape } from "../identity";
import type { DotState } from "../officeMember";
import { HEAD_OUTLINES } from "./outlines";
import { avatarAnchors, avatarLooks, PRESET_LOOKS, type ColorLook, type Placement, type ShapeAnchor } from "./tables";

/*
 * A Dot drawn as one SVG of 120 by 120 units: the painted body picture with
 * plush limbs, hair, clothes, face, eyes, accessory and state signals layered
 * over it. Every piece comes from the closed tables and a validated identity,
 * so the text is safe to insert as markup.
 */

export { avatarAnchors, avatarLooks };

export type ArmPose = "snack" | "paper" | "stretch" | "highfive" | "wave";

export interface AvatarOptions {
  detail?: "small" | "full";
  hideArms?: boolean;
  armPose?: ArmPose;
  gaze?: "up";
}

export interface ResolvedAvatar {
  identity: DotIdentity;
  body: string;
  anchor: ShapeAnchor;
  accessory: Placement;
  look: ColorLook;
  head: { y: number; height: number; top: number; sy: number };
}

const S = 120;
const n = (value: number): string => String(Math.round(value * 100) / 100);

type Row = readonly [number, number, number];
const rowsOf = (shape: string): readonly Row[] => HEAD_OUTLINES[shape] ?? HEAD_OUTLINES.circle;

export function headTop(shape: string): number {
  return rowsOf(shape)[0][0] - 0.5;
}

export function headBottom(shape: string): number {
  const rows = rowsOf(shape);
  return rows[rows.length - 1][0] + 0.5;
}

/** The body's leftmost and rightmost point at height y, between rows linearly, clamped to the ends. */
export function outlineAt(shape: string, y: number): [number, number] {
  const rows = rowsOf(shape);
  if (y <= rows[0][0]) return [rows[0][1], rows[0][2]];
  const last = rows[rows.length - 1];
  if (y >= last[0]) return [last[1], last[2]];
  for (let i = 1; i < rows.length; i += 1) {
    const [y1, l1, r1_] = rows[i];
    if (y <= y1) {
      const [y0, l0, r0] = rows[i - 1];
      const t = (y - y0) / (y1 - y0);
      return [l0 + (l1 - l0) * t, r0 + (r1_ - r0) * t];
    }
  }
  return [last[1], last[2]];
}

const polygons = new Map<string, string>();

/** The body polygon: left points top to bottom, then right points bottom to top. */
function bodyPolygon(shape: string): string {
  const known = polygons.get(shape);
  if (known !== undefined) return known;
  const rows = rowsOf(shape);
  const left = rows.map(([y, l]) => `${n(l)},${n(y)}`);
  const right = [...rows].reverse().map(([y, , r]) => `${n(r)},${n(y)}`);
  const points = [...left, ...right].join(" ");
  polygons.set(shape, points);
  return points;
}

export function shade(color: string, t: number): string {
  const hex = color.replace("#", "");
  const out = [0, 2, 4].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16);
    const v = Math.round(t > 0 ? c + (255 - c) * t : c * (1 + t));
    return Math.max(0, Math.min(255, v)).toString(16).padStart(2, "0");
  });
  return `#${out.join("")}`;
}

function plushGradient(id: string, color: string): string {
  return (
    `<linearGradient id="${id}" x1="0%" y1="0%" x2="100%" y2="100%">` +
    `<stop offset="0" stop-color="${shade(color, 0.25)}"/><stop offset="0.48" stop-color="${color}"/><stop offset="1" stop-color="${shade(color, -0.24)}"/>` +
    `</linearGradient>`
  );
}

function lookOf(identity: DotIdentity): ColorLook {
  const base = avatarLooks[identity.color] ?? avatarLooks["#ff7a2f"];
  if (!identity.look) return base;
  const preset = PRESET_LOOKS[identity.look];
  if (!preset) return base;
  return {
    ...base,
    mood: preset.mood,
    eye: preset.eye,
    crown: preset.crown,
    lash: false,
    lids: false,
    bags: false,
    freckles: false,
    bandage: false,
    hoops: undefined,
    preset: identity.look,
  };
}

export function resolveAvatar(identity: DotIdentity): ResolvedAvatar {
  const valid = validateIdentity(identity) ?? defaultIdentity("invalid");
  const anchor = avatarAnchors[valid.shape];
  const accessory = anchor.accessories[valid.acc];
  const look = lookOf(valid);
  const f = anchor.feet.y;
  const reach = Math.min(headTop(valid.shape) / S - look.crown / S, accessory.y - accessory.height / 2);
  const top = Math.max(0, f - (f - reach) * look.sy);
  return {
    identity: valid,
    body: `${valid.shape}-${valid.color.slice(1)}`,
    anchor,
    accessory,
    look,
    head: { y: top, height: 0, top, sy: look.sy },
  };
}

interface Ctx {
  shape: DotShape;
  color: string;
  digits: string;
  state: DotState;
  look: ColorLook;
  anchor: ShapeAnchor;
  opts: AvatarOptions;
  top: number;
  eyeY: number;
}

const idOf = (c: Ctx, suffix: string) => `plush-${c.shape}-${c.digits}-${suffix}`;

// ---------- hair ----------

function fringe(c: Ctx, depth: number, inset: number, dip: number, shift = 0): string {
  const ys: number[] = [];
  for (let y = c.top + 0.5; y < c.top + depth; y += 2) ys.push(y);
  ys.push(c.top + depth);
  const left = ys.map((y) => [outlineAt(c.shape, y)[0] - inset, y]);
  const right = ys.map((y) => [outlineAt(c.shape, y)[1] + inset, y]);
  const pts = (list: number[][]) => list.map(([x, y]) => `L${n(x)} ${n(y)}`).join(" ");
  const fl = left[0];
  const lr = right[right.length - 1];
  return (
    `<path d="M${n(fl[0])} ${n(fl[1])} ${pts(left.slice(1))} Q${n(60 + shift)} ${n(c.top + depth + 2 * dip)} ${n(lr[0])} ${n(lr[1])} ` +
    `${pts([...right].reverse().slice(1))} Q60 ${n(c.top + 0.5 - 3.2 * inset - 1)} ${n(fl[0])} ${n(fl[1])} Z" ${hairPaint(c)}/>`
  );
}

const hairPaint = (c: Ctx) => `fill="url(#${idOf(c, "hair")})" stroke="${shade(c.look.hairColor, -0.38)}" stroke-opacity="0.55" stroke-width="0.8"`;

function shine(x: number, y: number, r: number): string {
  return `<ellipse cx="${n(x)}" cy="${n(y)}" rx="${n(r)}" ry="${n(0.34 * r)}" fill="#ffffff" opacity="0.24" transform="rotate(-18 ${n(x)} ${n(y)})"/>`;
}

function hairGradient(c: Ctx): string {
  return `<linearGradient id="${idOf(c, "hair")}" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${c.look.hairLight}"/><stop offset="1" stop-color="${c.look.hairColor}"/></linearGradient>`;
}

function hair(c: Ctx, layer: "back" | "front"): string {
  const { top, eyeY: e, look } = c;
  const paint = hairPaint(c);
  const parts: string[] = [];
  switch (look.hair) {
    case "bun":
      if (layer === "front") {
        parts.push(`<circle cx="60" cy="${n(top - 3.6)}" r="8" ${paint}/>`, shine(57, top - 6.4, 3));
        parts.push(`<path d="M53 ${n(top + 1.5)} Q60 ${n(top + 3.5)} 67 ${n(top + 1.5)}" fill="none" stroke="${look.accent}" stroke-width="2.2" stroke-linecap="round"/>`);
        parts.push(fringe(c, 16, 1.2, 3.4), shine(50, top + 6, 5.5));
      }
      break;
    case "bob":
      if (layer === "front") {
        const [l, r] = outlineAt(c.shape, top + 9);
        const inner = c.anchor.eyes[0].x * S - (c.anchor.eyes[0].width * S) / 2 - 3;
        const innerR = c.anchor.eyes[1].x * S + (c.anchor.eyes[1].width * S) / 2 + 3;
        parts.push(`<path d="M${n(l - 2)} ${n(top + 9)} L${n(inner)} ${n(top + 9)} L${n(inner - 2)} ${n(e + 10)} L${n(l - 1)} ${n(e + 10)} Z" ${paint}/>`);
        parts.push(`<path d="M${n(r + 2)} ${n(top + 9)} L${n(innerR)} ${n(top + 9)} L${n(innerR + 2)} ${n(e + 10)} L${n(r + 1)} ${n(e + 10)} Z" ${paint}/>`);
        parts.push(fringe(c, 15, 2, 5), shine(49, top + 6, 5.5));
      }
      break;
    case "long":
      if (layer === "back") {
        const ys: number[] = [];
        for (let y = top + 6; y <= 104; y += 4) ys.push(y);
        const widen = (y: number) => 3 + (3.5 * (y - top)) / 85;
        const left = ys.map((y) => `L${n(outlineAt(c.shape, y)[0] - widen(y))} ${n(y)}`);
        const right = [...ys].reverse().map((y) => `L${n(outlineAt(c.shape, y)[1] + widen(y))} ${n(y)}`);
        parts.push(`<path d="M60 ${n(top + 6)} ${left.join(" ")} Q60 110 ${right[0].slice(1)} ${right.slice(1).join(" ")} Z" ${paint}/>`);
      } else {
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 10);
          const x = side < 0 ? l : r;
          parts.push(`<path d="M${n(x)} ${n(top + 10)} Q${n(x - side * 4)} ${n(e)} ${n(x - side * 1)} ${n(e + 14)} L${n(x - side * 6)} ${n(e + 12)} Q${n(x - side * 8)} ${n(e)} ${n(x - side * 6)} ${n(top + 12)} Z" ${paint}/>`);
        }
        parts.push(fringe(c, 14, 1.6, 4, -9), shine(52, top + 6, 5.5));
      }
      break;
    case "twin":
      if (layer === "back") {
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 28);
          const x = side < 0 ? l - 6 : r + 6;
          parts.push(`<ellipse cx="${n(x)}" cy="${n(top + 28)}" rx="6.4" ry="13.5" transform="rotate(${side * -16} ${n(x)} ${n(top + 28)})" ${paint}/>`);
        }
      } else {
        parts.push(fringe(c, 11, 1.4, 3, 9), shine(52, top + 5, 5));
        for (const side of [-1, 1]) {
          const [l, r] = outlineAt(c.shape, top + 16);
          parts.push(`<circle cx="${n(side < 0 ? l + 1 : r - 1)}" cy="${n(top + 16)}" r="3.4" fill="${look.accent}"/>`);
        }
      }
      break;
    case "hood": {
      const depth = e + 26 - top;
      if (layer === "back") parts.push(fringe(c, depth, 5.4, 2));
      else {
        const [l, r] = outlineAt(c.shape, e);
        const hw = Math.max(17, 0.72 * ((r - l) / 2));
        const cy = e + 3;
        const mask = `${idOf(c, "hood")}`;
        parts.push(
          `<mask id="${mask}"><rect x="0" y="0" width="120" height="120" fill="#fff"/><ellipse cx="60" cy="${n(cy)}" rx="${n(hw)}" ry="20" fill="#000"/></mask>`,
          `<g mask="url(#${mask})">${fringe(c, depth, 0.8, 0)}</g>`,
          `<path d="M${n(60 - hw)} ${n(cy)} A${n(hw)} 20 0 0 1 ${n(60 + hw)} ${n(cy)}" fill="none" stroke="${shade(look.hairColor, -0.3)}" stroke-width="2"/>`,
          shine(48, top + 6, 6),
        );
      }
      break;
    }
    case "afro":
      if (layer === "back") {
        for (const [x, y, rad] of [[60, 2, 13], [45, 8, 11], [75, 8, 11], [35, 20, 9], [85, 20, 9]]) parts.push(`<circle cx="${x}" cy="${n(top + y)}" r="${rad}" ${paint}/>`);
      } else {
        for (const [x, y, rad] of [[50, 8, 7], [60, 5.5, 7.5], [70, 8, 7]]) parts.push(`<circle cx="${x}" cy="${n(top + y)}" r="${rad}" ${paint}/>`);
        parts.push(shine(54, top + 2, 5));
      }
      break;
    case "spiky":
      if (layer === "front") {
        const [l, r] = outlineAt(c.shape, top + 10);
        const spread = Math.min(1, Math.max(0.5, (r - l) / 44));
        for (const [dx, dy] of [[0, -11], [-13, -7], [13, -7], [-24, -1], [24, -1]]) {
          const x = 60 + dx * spread;
          parts.push(`<path d="M${n(x - 6)} ${n(top + 11)} L${n(x)} ${n(top + 11 + dy - 6)} L${n(x + 6)} ${n(top + 11)} Z" ${paint}/>`);
        }
        parts.push(fringe(c, 11, 1.2, 2.5), shine(52, top + 3, 4.5));
        const [hl, hr] = outlineAt(c.shape, top + 14);
        parts.push(`<path d="M${n(hl)} ${n(top + 14)} L${n(hr)} ${n(top + 14)}" stroke="${look.trim}" stroke-width="5"/>`);
        parts.push(`<circle cx="${n(hr - 4)}" cy="${n(top + 14)}" r="2.2" fill="#e5484d"/>`);
        parts.push(`<path d="M${n(hr - 4)} ${n(top + 14)} l5 5 M${n(hr - 4)} ${n(top + 14)} l6 1" stroke="#e5484d" stroke-width="1.6" stroke-linecap="round"/>`);
      }
      break;
    default:
      if (layer === "front") {
        parts.push(`<path d="M60 ${n(top + 2)} L60 ${n(top - 3)}" stroke="${look.hairColor}" stroke-width="2" stroke-linecap="round"/>`);
        parts.push(`<path d="M60 ${n(top - 3)} Q54 ${n(top - 12)} 48 ${n(top - 8)} Q54 ${n(top - 3)} 60 ${n(top - 3)} Z" ${paint}/>`);
        parts.push(`<path d="M60 ${n(top - 3)} Q66 ${n(top - 12)} 72 ${n(top - 8)} Q66 ${n(top - 3)} 60 ${n(top - 3)} Z" ${paint}/>`);
        parts.push(shine(54, top + 7, 6));
      }
  }
  // The gradient is defined once, with the back layer, which is always drawn first.
  const defs = layer === "back" ? hairGradient(c) : "";
  return parts.length || defs ? `<g class="hair hair-${look.hair} hair-${layer}">${defs}${parts.join("")}</g>` : "";
}

// ---------- clothes ----------

function clothes(c: Ctx): string {
  const { look, shape, eyeY: e } = c;
  const neck = Math.min(e + 20, headBottom(shape) - 13);
  const [l, r] = outlineAt(shape, neck);
  const bottom = headBottom(shape) + 1;
  const clip = idOf(c, "clip");
  const base = (fill: string) => `<path d="M${n(l - 3)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 3)} ${n(neck)} L${n(r + 10)} ${n(bottom)} L${n(l - 10)} ${n(bottom)} Z" fill="${fill}"/>`;
  const parts: string[] = [];
  switch (look.outfit) {
    case "hoodie":
      parts.push(base(look.cloth));
      if (bottom - neck > 20) parts.push(`<rect x="46" y="${n(neck + 12)}" width="28" height="9" rx="4" fill="${shade(look.cloth, -0.12)}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${shade(look.cloth, -0.2)}" stroke-width="3.4"/>`);
      parts.push(`<path d="M56 ${n(neck + 4)} l-1 8 M64 ${n(neck + 4)} l1 8" stroke="${look.trim}" stroke-width="1.4" stroke-linecap="round"/>`);
      break;
    case "shirt":
      parts.push(base(look.cloth));
      parts.push(`<path d="M52 ${n(neck + 2)} L60 ${n(neck + 7)} L56 ${n(neck + 10)} Z M68 ${n(neck + 2)} L60 ${n(neck + 7)} L64 ${n(neck + 10)} Z" fill="#ffffff"/>`);
      parts.push(`<path d="M60 ${n(neck + 6)} L57.5 ${n(neck + 11)} L60 ${n(neck + 22)} L62.5 ${n(neck + 11)} Z" fill="${look.trim}"/>`);
      parts.push(`<rect x="66" y="${n(neck + 10)}" width="8" height="7" fill="#ffffff"/><rect x="66" y="${n(neck + 10)}" width="8" height="1.6" fill="${look.accent}"/>`);
      parts.push(`<path d="M70 ${n(neck + 8)} L70 ${n(neck + 13)}" stroke="${look.accent}" stroke-width="1.2"/>`);
      break;
    case "overalls":
      parts.push(base(look.trim));
      parts.push(`<rect x="${n(l - 10)}" y="${n(neck + 5)}" width="${n(r - l + 20)}" height="${n(bottom - neck)}" fill="${look.cloth}"/>`);
      parts.push(`<rect x="48" y="${n(neck + 2)}" width="24" height="14" rx="2" fill="${shade(look.cloth, 0.15)}"/>`);
      parts.push(`<path d="M49 ${n(neck + 2)} L${n(l + 4)} ${n(neck - 2)} M71 ${n(neck + 2)} L${n(r - 4)} ${n(neck - 2)}" stroke="${look.cloth}" stroke-width="2.4"/>`);
      parts.push(`<circle cx="51" cy="${n(neck + 4)}" r="1.5" fill="${look.accent}"/><circle cx="69" cy="${n(neck + 4)}" r="1.5" fill="${look.accent}"/>`);
      break;
    case "knit":
      parts.push(base(look.cloth));
      for (let y = neck + 5; y < bottom; y += 9) parts.push(`<rect x="${n(l - 10)}" y="${n(y)}" width="${n(r - l + 20)}" height="4.6" fill="${look.trim}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${shade(look.cloth, -0.15)}" stroke-width="3" stroke-dasharray="1.2 1"/>`);
      parts.push(`<path d="M60 ${n(neck + 8)} L60 ${n(bottom)}" stroke="${shade(look.cloth, -0.2)}" stroke-width="0.8" stroke-dasharray="2 2"/>`);
      break;
    case "scarf":
      parts.push(base(look.cloth));
      parts.push(`<path d="M60 ${n(neck + 6)} L60 ${n(bottom)}" stroke="${shade(look.cloth, -0.25)}" stroke-width="0.8" stroke-dasharray="2 2"/><circle cx="60" cy="${n(neck + 14)}" r="1.4" fill="${look.accent}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck + 16)} L${n(r)} ${n(neck + 8)}" stroke="${look.accent}" stroke-width="3"/>`);
      parts.push(`<path d="M${n(l - 2)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 2)} ${n(neck)}" fill="none" stroke="${look.trim}" stroke-width="5"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r)} ${n(neck)}" fill="none" stroke="#fff4e0" stroke-width="1" stroke-dasharray="2 3"/>`);
      parts.push(`<path d="M66 ${n(neck + 3)} L69 ${n(neck + 15)} L74 ${n(neck + 14)} L70 ${n(neck + 2)} Z" fill="${look.trim}"/><path d="M69 ${n(neck + 15)} l0 2 M71.5 ${n(neck + 14.5)} l0 2 M74 ${n(neck + 14)} l0 2" stroke="${look.trim}" stroke-width="0.8"/>`);
      break;
    case "blazer":
      parts.push(base(look.cloth));
      parts.push(`<path d="M53 ${n(neck + 2)} L60 ${n(neck + 14)} L67 ${n(neck + 2)} Z" fill="${look.trim}"/>`);
      parts.push(`<path d="M53 ${n(neck + 2)} L60 ${n(neck + 14)} L51 ${n(neck + 9)} Z M67 ${n(neck + 2)} L60 ${n(neck + 14)} L69 ${n(neck + 9)} Z" fill="${shade(look.cloth, 0.18)}"/>`);
      parts.push(`<circle cx="60" cy="${n(neck + 18)}" r="1.3" fill="${look.trim}"/><rect x="66" y="${n(neck + 12)}" width="7" height="2" fill="${shade(look.cloth, 0.18)}"/><rect x="67" y="${n(neck + 10.5)}" width="3" height="2" fill="${look.accent}"/>`);
      break;
    default:
      parts.push(base(look.cloth));
      parts.push(`<path d="M${n(l + 3)} ${n(neck + 4)} L${n(l - 2)} ${n(bottom)} M${n(r - 3)} ${n(neck + 4)} L${n(r + 2)} ${n(bottom)}" stroke="${look.trim}" stroke-width="2.4"/>`);
      parts.push(`<path d="M60 ${n(neck + 5)} L60 ${n(bottom)}" stroke="${shade(look.cloth, 0.5)}" stroke-width="1"/><rect x="59" y="${n(neck + 7)}" width="2" height="3.4" rx="0.8" fill="${shade(look.cloth, 0.6)}"/>`);
      parts.push(`<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 9)} ${n(r)} ${n(neck)}" fill="none" stroke="${look.trim}" stroke-width="2.2"/>`);
  }
  if (look.hoops) {
    const [hl, hr] = outlineAt(shape, e + 7);
    parts.push(
      look.outfit === "blazer"
        ? `<circle cx="${n(hl + 1.5)}" cy="${n(e + 7)}" r="2.6" fill="${look.hoops}"/><circle cx="${n(hr - 1.5)}" cy="${n(e + 7)}" r="2.6" fill="${look.hoops}"/>`
        : `<circle cx="${n(hl + 1.5)}" cy="${n(e + 7)}" r="3.4" fill="none" stroke="${look.hoops}" stroke-width="1.3"/><circle cx="${n(hr - 1.5)}" cy="${n(e + 7)}" r="3.4" fill="none" stroke="${look.hoops}" stroke-width="1.3"/>`,
    );
  }
  return `<g class="clothes clothes-${look.outfit}"><clipPath id="${clip}"><polygon points="${bodyPolygon(shape)}"/></clipPath><g clip-path="url(#${clip})">${parts.join("")}</g></g>`;
}

// ---------- preset costumes ----------

function costume(c: Ctx): string {
  const preset = c.look.preset ? PRESET_LOOKS[c.look.preset] : undefined;
  if (!preset || !c.look.preset) return "";
  const { top, shape, eyeY: e } = c;
  const neck = Math.min(e + 20, headBottom(shape) - 13);
  const [l, r] = outlineAt(shape, neck);
  const bottom = headBottom(shape) + 1;
  const clip = idOf(c, "clip");
  const body = `<clipPath id="${clip}"><polygon points="${bodyPolygon(shape)}"/></clipPath>`;
  const fill = `<path d="M${n(l - 3)} ${n(neck)} Q60 ${n(neck + 8)} ${n(r + 3)} ${n(neck)} L${n(r + 10)} ${n(bottom)} L${n(l - 10)} ${n(bottom)} Z" fill="${preset.outfit}"/>`;
  const hand = c.anchor.arms.right;
  const px = hand.x * S + 5;
  const py = hand.y * S + 0.8 * c.anchor.arms.length * S;
  let head = "";
  let outfit = "";
  let prop = "";
  if (c.look.preset === "conductor") {
    head = `<path d="M40 ${n(top + 4)} Q60 ${n(top - 12)} 80 ${n(top + 4)} Z" fill="${preset.head}"/><rect x="38" y="${n(top + 2)}" width="44" height="5" rx="2" fill="${preset.trim}"/><circle cx="60" cy="${n(top - 6)}" r="2.4" fill="${preset.trim}"/>`;
    outfit = `${fill}<path d="M54 ${n(neck + 2)} L60 ${n(neck + 16)} L66 ${n(neck + 2)} Z" fill="#ffffff"/><circle cx="60" cy="${n(neck + 20)}" r="1.4" fill="${preset.trim}"/>`;
    prop = `<path d="M${n(px)} ${n(py)} L${n(px + 14)} ${n(py - 16)}" stroke="${preset.prop}" stroke-width="2" stroke-linecap="round"/>`;
  } else if (c.look.preset === "builder") {
    head = `<path d="M38 ${n(top + 8)} Q38 ${n(top - 10)} 60 ${n(top - 10)} Q82 ${n(top - 10)} 82 ${n(top + 8)} Z" fill="${preset.head}"/><rect x="34" y="${n(top + 6)}" width="52" height="4" rx="2" fill="${shade(preset.head, -0.2)}"/><path d="M60 ${n(top - 10)} L60 ${n(top + 6)}" stroke="${shade(preset.head, -0.2)}" stroke-width="3"/>`;
    outfit = `${fill}<path d="M${n(l)} ${n(neck + 10)} L${n(r)} ${n(neck + 10)} M${n(l)} ${n(neck + 16)} L${n(r)} ${n(neck + 16)}" stroke="${preset.trim}" stroke-width="2.6"/>`;
    prop = `<path d="M${n(px)} ${n(py)} L${n(px + 10)} ${n(py - 12)}" stroke="${preset.prop}" stroke-width="3" stroke-linecap="round"/><circle cx="${n(px + 11)}" cy="${n(py - 13)}" r="3" fill="none" stroke="${preset.prop}" stroke-width="2"/>`;
  } else {
    head = `<path d="M36 ${n(top - 2)} L60 ${n(top - 10)} L84 ${n(top - 2)} L60 ${n(top + 6)} Z" fill="${preset.head}"/><rect x="48" y="${n(top + 1)}" width="24" height="6" fill="${preset.head}"/><path d="M78 ${n(top - 3)} L80 ${n(top + 10)}" stroke="${preset.trim}" stroke-width="1.4"/>`;
    outfit = `${fill}<path d="M${n(l)} ${n(neck)} Q60 ${n(neck + 12)} ${n(r)} ${n(neck)}" fill="none" stroke="${preset.trim}" stroke-width="2.4"/>`;
    prop = `<rect x="${n(px - 6)}" y="${n(py - 6)}" width="12" height="9" rx="1" fill="${preset.prop}"/><path d="M${n(px)} ${n(py - 6)} L${n(px)} ${n(py + 3)}" stroke="#ffffff" stroke-width="0.8"/>`;
  }
  return `<g class="costume costume-${c.look.preset}">${body}<g clip-path="url(#${clip})">${outfit}</g>${head}<g class="prop">${prop}</g></g>`;
}

// ---------- limbs ----------

interface LayerCtx extends Ctx {
  gradient: string;
}

function armsInFront(state: DotState, pose: ArmPose | undefined): boolean {
  return state === "work" || state === "queue" || state === "error" || pose === "snack" || pose === "paper";
}

function arm(c: LayerCtx, side: -1 | 1): string {
  const { state, opts, anchor } = c;
  const pose = opts.armPose;
  const point = side < 0 ? anchor.arms.left : anchor.arms.right;
  const ax = point.x * S;
  const ay = point.y * S;
  const L = anchor.arms.length * S;
  let start = ay;
  let hx = ax + 5 * side;
  let hy = ay + 0.8 * L;
  if (state === "work") [hx, hy] = [60 + 12 * side, ay + 11];
  if (state === "queue") [hx, hy] = [60 + 4 * side, ay + 9];
  const raised = (state === "ask" && side > 0) || state === "done" || pose === "stretch" || (pose === "highfive" && side > 0);
  if (raised) {
    start = ay - 0.8 * L;
    [hx, hy] = [ax + 9 * side, start - 0.8 * L];
  }
  if (state === "error") [hx, hy] = [60 + 25 * side, anchor.eyes[0].y * S - 9];
  if (pose === "snack" && side > 0) [hx, hy] = [78, anchor.feet.y * S - 38];
  if (pose === "paper") [hx, hy] = [60 + 9 * side, anchor.feet.y * S - 27];
  if (pose === "wave" && side > 0) [hx, hy] = [ax + 12, ay - L];
  const typing = state === "work" && !pose ? ` ${side < 0 ? "typing-l" : "typing-r"}` : "";
  const d = `M${n(ax)} ${n(start)} Q${n(ax + 7 * side)} ${n((start + hy) / 2)} ${n(hx)} ${n(hy)}`;
  return (
    `<g class="plush-arm${typing}">` +
    `<path d="${d}" fill="none" stroke="#101014" stroke-opacity="0.18" stroke-width="12" stroke-linecap="round"/>` +
    `<path d="${d}" fill="none" stroke="url(#${c.gradient})" stroke-width="10" stroke-linecap="round"/>` +
    `<ellipse cx="${n(hx)}" cy="${n(hy)}" rx="6.4" ry="5.8" fill="url(#${c.gradient})"/>` +
    `<path d="M${n(hx - 2)} ${n(hy - 1)} L${n(hx + 2)} ${n(hy + 1)}" stroke="#101014" stroke-opacity="0.35" stroke-width="0.7" stroke-dasharray="1 1"/>` +
    `</g>`
  );
}


function limbs(base: Ctx, layer: "back" | "front"): string {
  const c: LayerCtx = { ...base, gradient: idOf(base, `limbs-${layer}`) };
  const small = c.opts.detail === "small";
  const preset = !!c.look.preset;
  const parts: string[] = [];
  if (small) {
    if (!preset) parts.push(hair(c, layer));
    if (layer === "front") parts.push(preset ? costume(c) : clothes(c));
    return parts.join("");
  }
  parts.push(plushGradient(c.gradient, c.color));
  if (layer === "back" && !preset) parts.push(hair(c, "back"));
  if (layer === "back") {
    const fx = c.anchor.feet.x * S;
    const fy = c.anchor.feet.y * S - 3;
    parts.push(`<g class="plush-feet"><ellipse cx="${n(fx - 12)}" cy="${n(fy)}" rx="9" ry="5" fill="url(#${c.gradient})"/><ellipse cx="${n(fx + 12)}" cy="${n(fy)}" rx="9" ry="5" fill="url(#${c.gradient})"/></g>`);
  }
  if (layer === "front" && !preset) parts.push(clothes(c), hair(c, "front"));
  const front = armsInFront(c.state, c.opts.armPose);
  if (!c.opts.hideArms && front === (layer === "front")) {
    parts.push(`<g class="plush-arms arms-${c.opts.armPose ?? c.state}">${arm(c, -1)}${arm(c, 1)}</g>`);
  }
  if (layer === "front" && preset) parts.push(costume(c));
  return parts.join("");
}

// ---------- face ----------

function mouth(c: Ctx): string {
  const [le, re] = c.anchor.eyes;
  const x = 60 * (le.x + re.x);
  const y = 60 * (le.y + re.y) + 54 * (le.height + re.height);
  const w = 54 * (re.x - le.x);
  const u = 60 * le.height;
  const dark = "#3a1418";
  const line = (d: string, width = 1.8) => `<path d="${d}" fill="none" stroke="${dark}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  const h = w / 2;
  let body: string;
  if (c.state === "done") {
    const bow = c.anchor.accessories.bowtie;
    const t = bow.y * S - bow.height * 60;
    const depth = Math.min(1.35 * u, t - y + 1);
    body = `<path d="M${n(x - h)} ${n(y)} Q${n(x)} ${n(y + 2 * depth)} ${n(x + h)} ${n(y)} Z" fill="${dark}"/><ellipse cx="${n(x)}" cy="${n(y + depth * 0.7)}" rx="${n(h * 0.45)}" ry="${n(depth * 0.28)}" fill="#ff8fa3"/>`;
  } else if (c.state === "ask") {
    body = `<ellipse cx="${n(x)}" cy="${n(y + 1)}" rx="${n(u * 0.28)}" ry="${n(u * 0.36)}" fill="${dark}"/>`;
  } else if (c.state === "rest" && !c.look.preset) {
    body = line(`M${n(x - h)} ${n(y)} q${n(h / 2)} -1.6 ${n(h)} 0 t${n(h)} 0`);
  } else if (c.state === "error") {
    body = line(`M${n(x - h)} ${n(y)} l${n(h / 2)} -1.8 l${n(h / 2)} 1.8 l${n(h / 2)} -1.8 l${n(h / 2)} 1.8`);
  } else {
    switch (c.look.mood) {
      case "smirk":
        body = line(`M${n(x - h)} ${n(y)} Q${n(x)} ${n(y + 2.4)} ${n(x + h)} ${n(y - 1.6)}`) + line(`M${n(x + h)} ${n(y - 1.6)} l1.4 -1`, 1.4);
        break;
      case "soft":
        body = line(`M${n(x - 0.36 * w)} ${n(y)} Q${n(x)} ${n(y + 3)} ${n(x + 0.36 * w)} ${n(y)}`);
        break;
      case "open":
        body = `<path d="M${n(x - h * 0.8)} ${n(y)} Q${n(x)} ${n(y + 1.2 * u)} ${n(x + h * 0.8)} ${n(y)} Z" fill="${dark}"/><ellipse cx="${n(x)}" cy="${n(y + 0.75 * u)}" rx="${n(h * 0.36)}" ry="${n(u * 0.22)}" fill="#ff8fa3"/>`;
        break;
      case "dot":
        body = `<ellipse cx="${n(x)}" cy="${n(y)}" rx="1.3" ry="1" fill="${dark}"/>`;
        break;
      case "cat":
        body = line(`M${n(x - h * 0.7)} ${n(y - 0.6)} q${n(h * 0.35)} 2.6 ${n(h * 0.7)} 0 q${n(h * 0.35)} 2.6 ${n(h * 0.7)} 0`);
        break;
      case "smile":
        body = line(`M${n(x - 0.44 * w)} ${n(y - 0.5)} Q${n(x)} ${n(y + 4)} ${n(x + 0.44 * w)} ${n(y - 0.5)}`);
        break;
      case "grin":
        body = `<path d="M${n(x - h)} ${n(y - 0.5)} Q${n(x)} ${n(y + 5.5)} ${n(x + h)} ${n(y - 0.5)} Z" fill="#ffffff" stroke="${dark}" stroke-width="1.3" stroke-linejoin="round"/><path d="M${n(x - h * 0.5)} ${n(y + 0.4)} L${n(x - h * 0.5)} ${n(y + 2.4)} M${n(x)} ${n(y + 0.6)} L${n(x)} ${n(y + 3.4)} M${n(x + h * 0.5)} ${n(y + 0.4)} L${n(x + h * 0.5)} ${n(y + 2.4)}" stroke="${dark}" stroke-width="0.6"/>`;
        break;
      default:
        body = line(`M${n(x - h)} ${n(y)} L${n(x + h)} ${n(y - (c.state === "work" ? 1.3 : 0))}`);
    }
  }
  return `<g class="mouth mouth-${c.state}">${body}</g>`;
}

const BLUSHY = new Set(["#ff5fa2", "#e5484d"]);

function face(c: Ctx): string {
  const parts = [mouth(c)];
  if (c.opts.detail === "small") return parts.join("");
  const [le, re] = c.anchor.eyes;
  const k = BLUSHY.has(c.color) ? 0.25 : c.state === "ask" || c.state === "done" ? 0.5 : 0.35;
  const blush = idOf(c, "blush");
  const scale = BLUSHY.has(c.color) ? c.look.cheek : 1;
  const cheeks = [le, re]
    .map((eye, i) => {
      const side = i === 0 ? -1 : 1;
      return `<ellipse cx="${n((eye.x + side * 0.8 * eye.width) * S)}" cy="${n((eye.y + 0.65 * eye.height) * S)}" rx="${n(100 * eye.width * scale)}" ry="${n(34 * eye.height)}" fill="url(#${blush})"/>`;
    })
    .join("");
  parts.push(`<g class="cheeks"><radialGradient id="${blush}"><stop offset="0" stop-color="#ff7a9a" stop-opacity="${k}"/><stop offset="1" stop-color="#ff7a9a" stop-opacity="0"/></radialGradient>${cheeks}</g>`);
  const look = c.look;
  if ((c.state === "rest" || c.state === "done" || c.state === "queue") && look.brow !== "none") {
    const brows = [le, re]
      .map((eye, i) => {
        const side = i === 0 ? -1 : 1;
        const x = eye.x * S;
        const y = (eye.y - eye.height * 0.85) * S;
        const w = eye.width * S * 0.7;
        if (look.brow === "thick") return `<path d="M${n(x - w)} ${n(y + side * 0.6)} L${n(x + w)} ${n(y - side * 0.6)}" stroke="#2a1a12" stroke-width="2.8" stroke-linecap="round"/>`;
        if (look.brow === "flat") return `<path d="M${n(x - w)} ${n(y)} L${n(x + w)} ${n(y)}" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
        if (look.brow === "arch") return `<path d="M${n(x - w)} ${n(y + 0.8)} Q${n(x)} ${n(y - 1.6)} ${n(x + w)} ${n(y + 0.8)}" fill="none" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
        return `<path d="M${n(x - w)} ${n(y - side * 1.2)} L${n(x + w)} ${n(y + side * 1.2)}" stroke="#2a1a12" stroke-width="1.9" stroke-linecap="round"/>`;
      })
      .join("");
    parts.push(`<g class="brows">${brows}</g>`);
  }
  if (look.bags && c.state !== "error") {
    parts.push(`<g class="bags">${[le, re].map((eye) => `<path d="M${n((eye.x - eye.width * 0.5) * S)} ${n((eye.y + eye.height * 0.62) * S)} q${n(eye.width * 0.5 * S)} 1.6 ${n(eye.width * S)} 0" fill="none" stroke="#5a4a7a" stroke-opacity="0.5" stroke-width="0.9"/>`).join("")}</g>`);
  }
  if (look.freckles) {
    const dots = [le, re]
      .flatMap((eye, i) => {
        const cx = (eye.x + (i === 0 ? -0.8 : 0.8) * eye.width) * S;
        const cy = (eye.y + 0.65 * eye.height) * S;
        return [[-2, -1], [0, 1], [2, -1]].map(([dx, dy]) => `<circle cx="${n(cx + dx)}" cy="${n(cy + dy)}" r="0.6" fill="#8a5a2b"/>`);
      })
      .join("");
    parts.push(`<g class="freckles">${dots}</g>`);
  }
  if (look.bandage) {
    const cx = (re.x + 0.8 * re.width) * S;
    const cy = (re.y + 0.65 * re.height) * S;
    parts.push(`<g class="bandage" transform="rotate(-28 ${n(cx)} ${n(cy)})"><rect x="${n(cx - 5)}" y="${n(cy - 2)}" width="10" height="4" rx="1.6" fill="#f3d7b5"/><rect x="${n(cx - 1.5)}" y="${n(cy - 2)}" width="3" height="4" fill="#e6c29a"/></g>`);
  }
  return parts.join("");
}

function eyes(c: Ctx, acc: string): string {
  if (acc === "sunglasses") return "";
  const iris = idOf(c, "iris");
  const look = c.look;
  const k = c.state === "work" || c.state === "ask" || c.state === "rest" ? look.eye : 1;
  const parts = c.anchor.eyes.map((eye, i) => {
    const side = i === 0 ? -1 : 1;
    const x = eye.x * S;
    let y = eye.y * S;
    let hw = 60 * eye.width * k;
    let hh = 60 * eye.height * k;
    if (look.lids && (c.state === "work" || c.state === "ask")) hh *= 0.76;
    const stroke = `fill="none" stroke="#101014" stroke-width="1.8" stroke-linecap="round"`;
    if (c.state === "queue") return `<path d="M${n(x - hw)} ${n(y)} Q${n(x)} ${n(y + hh * 0.7)} ${n(x + hw)} ${n(y)}" ${stroke}/>`;
    if (c.state === "done") return `<path d="M${n(x - hw)} ${n(y + hh * 0.3)} Q${n(x)} ${n(y - hh * 0.9)} ${n(x + hw)} ${n(y + hh * 0.3)}" ${stroke}/>`;
    if (c.state === "error") return `<path d="M${n(x - hw)} ${n(y - hw)} L${n(x + hw)} ${n(y + hw)} M${n(x + hw)} ${n(y - hw)} L${n(x - hw)} ${n(y + hw)}" ${stroke}/>`;
    if (c.state === "rest") {
      return `<path d="M${n(x - hw)} ${n(y)} A${n(hw)} ${n(hh * 0.6)} 0 0 0 ${n(x + hw)} ${n(y)} Z" fill="url(#${iris})"/><path d="M${n(x - hw - 0.6)} ${n(y)} L${n(x + hw + 0.6)} ${n(y)}" ${stroke}/>`;
    }
    let brow = "";
    if (c.state === "ask") {
      hw *= 1.12;
      hh *= 1.3;
      brow = `<path d="M${n(x - hw)} ${n(y - hh - 3)} Q${n(x)} ${n(y - hh - 6)} ${n(x + hw)} ${n(y - hh - 3)}" ${stroke}/>`;
    } else if (c.state === "work") {
      hh *= 0.82;
      brow = `<path d="M${n(x - hw)} ${n(y - hh - 3 + side)} L${n(x + hw)} ${n(y - hh - 3 - side)}" ${stroke}/>`;
    }
    if (c.opts.gaze === "up") y -= 0.3 * hh;
    const lid = look.lids && c.state === "work" ? `<path d="M${n(x - hw)} ${n(y - hh * 0.3)} L${n(x + hw)} ${n(y - hh * 0.3)}" ${stroke}/>` : "";
    const lash = look.lash ? `<path d="M${n(x + side * hw * 0.7)} ${n(y - hh * 0.7)} l${n(side * 2.2)} -2 M${n(x + side * hw)} ${n(y - hh * 0.2)} l${n(side * 2.4)} -1" fill="none" stroke="#101014" stroke-width="1.1" stroke-linecap="round"/>` : "";
    return (
      `<ellipse cx="${n(x)}" cy="${n(y)}" rx="${n(hw)}" ry="${n(hh)}" fill="url(#${iris})"/>` +
      `<circle cx="${n(x - hw * 0.3)}" cy="${n(y - hh * 0.35)}" r="${n(hw * 0.32)}" fill="#ffffff"/><circle cx="${n(x + hw * 0.3)}" cy="${n(y + hh * 0.3)}" r="${n(hw * 0.15)}" fill="#ffffff"/>` +
      lid + lash + brow
    );
  });
  return `<g class="eyes"><radialGradient id="${iris}" cx="30%" cy="25%"><stop offset="0" stop-color="#2a2a3a"/><stop offset="1" stop-color="#101014"/></radialGradient>${parts.join("")}</g>`;
}

function signals(state: DotState): string {
  if (state === "ask") {
    return (
      `<g class="bubble-q"><path d="M86 8 h22 a6 6 0 0 1 6 6 v12 a6 6 0 0 1 -6 6 h-12 l-6 6 v-6 h-4 a6 6 0 0 1 -6 -6 v-12 a6 6 0 0 1 6 -6 Z" fill="#ffffff" stroke="#101014" stroke-opacity="0.25"/>` +
      `<text x="97" y="28" text-anchor="middle" font-size="18" font-weight="700" fill="#b72b32">!</text></g>` +
      `<path class="sweat" d="M22 18 q-5 7 0 9 q5 -2 0 -9 Z" fill="#8fd3ff" stroke="#3a7fb0" stroke-width="0.8"/>`
    );
  }
  if (state === "queue") {
    return `<text class="zz" x="92" y="22" font-size="12" font-weight="700" fill="#ffffff" stroke="#101014" stroke-width="0.6" paint-order="stroke">zz</text>`;
  }
  return "";
}

const STATES = new Set<DotState>(["rest", "work", "ask", "queue", "done", "error"]);

export function avatarSvg(identity: DotIdentity, state: DotState = "rest", options: AvatarOptions = {}): string {
  const resolved = resolveAvatar(identity);
  const { identity: id, anchor, accessory, look } = resolved;
  const safeState: DotState = STATES.has(state) ? state : "rest";
  const c: Ctx = {
    shape: id.shape,
    color: id.color,
    digits: id.color.slice(1),
    state: safeState,
    look,
    anchor,
    opts: options,
    top: headTop(id.shape),
    eyeY: anchor.eyes[0].y * S,
  };
  const ax = (accessory.x - accessory.width / 2) * S;
  const ay = (accessory.y - accessory.height / 2) * S;
  const pieces = [
    limbs(c, "back"),
    `<image class="body-picture" href="/dots/bodies/${resolved.body}.webp" x="0" y="0" width="120" height="120"/>`,
    limbs(c, "front"),
    face(c),
    eyes(c, id.acc),
    `<image class="accessory accessory-${id.acc}" href="/dots/accessories/${id.acc}.webp" x="${n(ax)}" y="${n(ay)}" width="${n(accessory.width * S)}" height="${n(accessory.height * S)}" transform="rotate(${n(-accessory.rotation)} ${n(accessory.x * S)} ${n(accessory.y * S)})" preserveAspectRatio="none"/>`,
    signals(safeState),
  ];
  let body = `<g class="body">${pieces.join("")}</g>`;
  if (look.sx !== 1 || look.sy !== 1) {
    const fx = n(anchor.feet.x * S);
    const fy = n(anchor.feet.y * S);
    body = `<g class="figure" transform="translate(${fx} ${fy}) scale(${n(look.sx)} ${n(look.sy)}) translate(-${fx} -${fy})">${body}</g>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 120" aria-hidden="true">${body}</svg>`;
}

export function plushHandSvg(color = "#ff7a2f"): string {
  const c = /^#[0-9a-fA-F]{6}$/.test(color) ? color.toLowerCase() : "#ff7a2f";
  const id = `plush-hand-${c.slice(1)}`;
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" aria-hidden="true">${plushGradient(id, c)}` +
    `<path d="M6 20 Q3 14 5 9 Q6 6 8.5 7 L9 4.5 Q10.5 2.5 12 4.5 L12.5 7 Q15 3.5 16.5 6 L16.8 9 Q19.5 8 20 11 Q20 16 16 20 Z" fill="url(#${id})" stroke="${shade(c, -0.35)}" stroke-width="0.8" stroke-linejoin="round"/>` +
    `<path d="M8 17 Q12 18.5 16 17" fill="none" stroke="${shade(c, -0.35)}" stroke-width="0.6" stroke-dasharray="1 1"/></svg>`
  );
}

