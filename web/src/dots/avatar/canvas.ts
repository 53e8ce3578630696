import type { DotShape } from "../identity";
import type { DotState } from "../officeMember";
import type { ColorLook, ShapeAnchor } from "./tables";

/*
 * What every part of the avatar draws with: the 120-unit square, numbers
 * written to two places, colour shades and the plush gradient, and the
 * drawing context of one Dot in one state (its ids are unique per shape and
 * colour, so several Dots can share a page).
 */

export type ArmPose = "snack" | "paper" | "stretch" | "highfive" | "wave";

export interface AvatarOptions {
  detail?: "small" | "full";
  hideArms?: boolean;
  armPose?: ArmPose;
  gaze?: "up";
}

export const S = 120;
export const n = (value: number): string => String(Math.round(value * 100) / 100);

export function shade(color: string, t: number): string {
  const hex = color.replace("#", "");
  const out = [0, 2, 4].map((at) => {
    const c = parseInt(hex.slice(at, at + 2), 16);
    const v = Math.round(t > 0 ? c + (255 - c) * t : c * (1 + t));
    return Math.max(0, Math.min(255, v)).toString(16).padStart(2, "0");
  });
  return `#${out.join("")}`;
}

export function plushGradient(id: string, color: string): string {
  return (
    `<linearGradient id="${id}" x1="0%" y1="0%" x2="100%" y2="100%">` +
    `<stop offset="0" stop-color="${shade(color, 0.25)}"/><stop offset="0.48" stop-color="${color}"/><stop offset="1" stop-color="${shade(color, -0.24)}"/>` +
    `</linearGradient>`
  );
}

export interface Ctx {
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

export const idOf = (c: Ctx, suffix: string) => `plush-${c.shape}-${c.digits}-${suffix}`;
