import type { DotState } from "../officeMember";

/*
 * Sizes and budgets of the office view: whether the four floors stack, how big
 * each floor's stage is, how many particles a floor may draw and which members
 * animate their small props.
 */

export const HOST_DEFAULT = { w: 1200, h: 675 } as const;
export const STACK_ON = 880;
export const STACK_KEEP = 840;
export const STACK_GAP = 12;
export const STACK_ORDER = [3, 2, 1, 0] as const;

export interface Size {
  w: number;
  h: number;
}

/** The width each floor would get stacked in a host of this size. */
export function stackedWidth(host: Size): number {
  return Math.floor(Math.min(host.w, ((host.h - 36) / 4) * (16 / 9)));
}

/** Whether the four floors are shown stacked; once stacked they stay so down to 840 px, so the layout does not flicker. */
export function isStacked(host: Size, wasStacked: boolean): boolean {
  return stackedWidth(host) >= (wasStacked ? STACK_KEEP : STACK_ON);
}

/** One stacked floor's size. */
export function stackedFloorSize(host: Size): Size {
  const w = stackedWidth(host);
  return { w, h: Math.round((w * 9) / 16) };
}

/** A floor's stage: stacked, the given size; alone, never narrower than min(880, the height's 16:9 width), so a narrow viewport pans. */
export function stageSize(viewport: Size, stacked: boolean): Size {
  if (stacked) return { w: viewport.w, h: viewport.h };
  const wide = (viewport.h * 16) / 9;
  const w = Math.round(Math.max(Math.min(viewport.w, wide), Math.min(STACK_ON, wide)));
  return { w, h: Math.round((w * 9) / 16) };
}

/** The left margin kept free for the floor buttons when bubbles and tags are placed. */
export const freeLeft = (stacked: boolean): number => (stacked ? 8 : 76);

/** Particles one floor view may draw this render. */
export function particleBudget(floorsShown: number, quiet: boolean): number {
  return quiet ? 0 : Math.floor(60 / Math.max(1, floorsShown));
}

export interface ParticleRequest {
  key: string;
  count: number;
}

/** Grants requests in order, each whole or not at all, within the budget. */
export function grantParticles(budget: number, requests: readonly ParticleRequest[]): Map<string, number> {
  const granted = new Map<string, number>();
  let left = budget;
  for (const request of requests) {
    const count = Math.max(0, Math.floor(request.count));
    if (count > 0 && count <= left) {
      granted.set(request.key, count);
      left -= count;
    } else {
      granted.set(request.key, 0);
    }
  }
  return granted;
}

export interface FloorEffects {
  petted: readonly string[];
  relay: readonly string[];
  /** Members whose first fireworks pulse is on this floor. */
  fireworks: readonly string[];
  celebrating: readonly string[];
  extinguishing: readonly string[];
  fires: readonly string[];
  heat: readonly { id: string; stage: 0 | 1 | 2 }[];
  /** Live members' animated small props: typing, sleeping and high-fiving take 3, coffee 1. */
  smallProps: readonly { id: string; kind: "typing" | "sleeping" | "highfive" | "coffee" }[];
  machineSteam: boolean;
  weather: boolean;
}

/** The particle requests of one floor in the order they are granted. */
export function particleRequests(fx: FloorEffects): ParticleRequest[] {
  const out: ParticleRequest[] = [];
  for (const id of fx.petted) out.push({ key: `pet:${id}`, count: 4 });
  for (const id of fx.relay) out.push({ key: `relay:${id}`, count: 1 });
  if (fx.fireworks.length > 0) out.push({ key: `fireworks:${fx.fireworks[0]}`, count: 18 });
  for (const id of fx.celebrating) out.push({ key: `confetti:${id}`, count: 16 });
  for (const id of fx.extinguishing) out.push({ key: `spray:${id}`, count: 8 });
  for (const id of fx.fires) out.push({ key: `smoke:${id}`, count: 4 });
  for (const { id, stage } of fx.heat) if (stage > 0) out.push({ key: `heat:${id}`, count: stage === 2 ? 3 : 2 });
  for (const { id, kind } of fx.smallProps) out.push({ key: `props:${id}`, count: kind === "coffee" ? 1 : 3 });
  if (fx.machineSteam) out.push({ key: "machine", count: 3 });
  if (fx.weather) out.push({ key: "weather", count: 12 });
  return out;
}

const LIVE_ORDER: readonly DotState[] = ["ask", "error", "work", "queue", "done", "rest"];

/** The members that animate their small props: the first ceil(10 / floors shown) by state, then id. */
export function liveMembers(members: readonly { id: string; state: DotState }[], floorsShown: number): Set<string> {
  const sorted = [...members].sort((a, b) => LIVE_ORDER.indexOf(a.state) - LIVE_ORDER.indexOf(b.state) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  return new Set(sorted.slice(0, Math.ceil(10 / Math.max(1, floorsShown))).map((m) => m.id));
}

const LAUNCH_WORDS = ["build", "deploy", "publish", "release", "배포", "빌드", "docker", "vercel"];

/**
 * Whether a finished shell tool sets off fireworks: its text names a build, a
 * deploy or a release. "eas" counts only as a word of its own, so please,
 * increase or easy do not.
 */
export function launchesFireworks(kind: string | undefined, texts: readonly (string | null | undefined)[]): boolean {
  if (kind !== "shell") return false;
  const text = texts.filter(Boolean).join(" ").toLowerCase();
  if (LAUNCH_WORDS.some((word) => text.includes(word))) return true;
  return /(^|[^\p{L}\p{N}_])eas($|[^\p{L}\p{N}_])/u.test(text);
}

/** The context meter of a member: fraction of 500k tokens and its tone. */
export function contextMeter(tokens: number | null | undefined): { fraction: number; tone: "ok" | "warn" | "high" } | null {
  if (tokens === null || tokens === undefined || !Number.isFinite(tokens) || tokens <= 0) return null;
  return { fraction: Math.min(1, tokens / 500_000), tone: tokens >= 500_000 ? "high" : tokens >= 200_000 ? "warn" : "ok" };
}

/** How hot a member runs from its context size: 2 from 500k tokens, 1 from 400k. */
export function heatStage(tokens: number | null | undefined): 0 | 1 | 2 {
  if (!tokens || !Number.isFinite(tokens)) return 0;
  return tokens >= 500_000 ? 2 : tokens >= 400_000 ? 1 : 0;
}
