import type { DotState } from "../officeMember";
import { idOf, n, plushGradient, S, type ArmPose, type Ctx } from "./canvas";
import { clothes, costume } from "./clothes";
import { hair } from "./hair";

/*
 * The plush arms and feet and the order of the layers around the body
 * picture: arms go in front while the Dot works, waits or fails, or holds
 * something; otherwise behind.
 */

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


export function limbs(base: Ctx, layer: "back" | "front"): string {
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
