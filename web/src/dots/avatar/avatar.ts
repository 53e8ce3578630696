import { defaultIdentity, validateIdentity, type DotIdentity } from "../identity";
import type { DotState } from "../officeMember";
import { n, plushGradient, S, shade, type AvatarOptions, type Ctx } from "./canvas";
import { eyes, face, signals } from "./face";
import { limbs } from "./limbs";
import { headTop } from "./shape";
import { avatarAnchors, avatarLooks, PRESET_LOOKS, type ColorLook, type Placement, type ShapeAnchor } from "./tables";

/*
 * A Dot drawn as one SVG of 120 by 120 units: the painted body picture with
 * plush limbs, hair, clothes, face, eyes, accessory and state signals layered
 * over it. Every piece comes from the closed tables and a validated identity,
 * so the text is safe to insert as markup.
 */

export { avatarAnchors, avatarLooks };
export type { ArmPose, AvatarOptions } from "./canvas";

export interface ResolvedAvatar {
  identity: DotIdentity;
  body: string;
  anchor: ShapeAnchor;
  accessory: Placement;
  look: ColorLook;
  head: { y: number; height: number; top: number; sy: number };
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
