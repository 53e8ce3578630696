import type { DotState } from "../officeMember";
import { covered, near, type Rect } from "./geometry";
import type { Size } from "./stage";
import { twoLines, units } from "./text";

/*
 * Speech bubbles of one floor: the size of a bubble variant, and where every
 * member's bubble goes so that bubbles do not cover faces, each other or the
 * monitors. Placed once per render; the view moves them with their members.
 */

/** The bubble font size for a stage; asking and finished members speak 1.1 times larger. */
export function bubbleFont(stageW: number, state: DotState): number {
  const base = Math.min(13, Math.max(10, 0.0092 * stageW));
  return state === "ask" || state === "done" ? base * 1.1 : base;
}

export interface FittedBubble {
  w: number;
  h: number;
  lines: string[];
  cut: boolean;
}

/** The size of one bubble variant: a chip (icon or mark only) or the full text in at most two lines. */
export function fitBubble(text: string, size: number, stageW: number, opts: { chip?: boolean; icon?: boolean } = {}): FittedBubble {
  const line = Math.round(1.18 * size);
  if (opts.chip) {
    const h = line + 6;
    return { w: Math.max(h, Math.ceil(units(text) * size + 12)), h, lines: [text], cut: false };
  }
  const limit = Math.min(14, Math.max(6, (0.34 * stageW) / size - 1.6));
  const { lines, cut } = twoLines(text, limit);
  const widest = Math.max(0, ...lines.map(units));
  const w = Math.ceil(widest * size * 1.04 + (opts.icon ? 1.2 * size + 3 : 0) + 12);
  return { w, h: lines.length * line + 6, lines, cut };
}

export type BubbleSide = "above" | "left" | "right";
export type BubbleVariant = "full" | "full-small" | "chip";

export interface BubbleRequest {
  id: string;
  state: DotState;
  /** The line; null for a member with only a chip to show. */
  text: string | null;
  /** The chip's content: a kind icon's glyph or the state mark. */
  chip: string;
  icon: boolean;
  /** Direct speech (a cheer or "come") goes first. */
  direct: boolean;
  /** Head top centre, stage px. */
  anchor: { x: number; y: number };
  /** Eye height, stage px. */
  eyeY: number;
  /** Half the body width, px. */
  bodyHalf: number;
  /** The "?" mark beside an asking member's head. */
  askMark?: Rect;
}

export interface BubbleScene {
  stage: Size;
  freeLeft: number;
  /** Members' face boxes by id. */
  faces: ReadonlyMap<string, Rect>;
  /** Members' body boxes by id. */
  bodies: ReadonlyMap<string, Rect>;
  /** Globes, clouds and z's over heads. */
  thoughts: readonly Rect[];
  /** Monitors and scene props. */
  monitors: readonly Rect[];
  /** The variant each member's bubble had last time. */
  previous?: ReadonlyMap<string, BubbleVariant>;
}

export interface PlacedBubble extends Rect {
  id: string;
  variant: BubbleVariant;
  side: BubbleSide;
  lines: string[];
  cut: boolean;
  dim: boolean;
  font: number;
}

const ORDER: readonly DotState[] = ["ask", "error", "queue", "work", "done", "rest"];

interface Candidate extends Rect {
  variant: BubbleVariant;
  side: BubbleSide;
  fit: FittedBubble;
  font: number;
  monitor: number;
  body: number;
}

/** Places every bubble of a floor. */
export function placeBubbles(requests: readonly BubbleRequest[], scene: BubbleScene): PlacedBubble[] {
  const { stage, freeLeft } = scene;
  const previous = scene.previous ?? new Map<string, BubbleVariant>();
  const sorted = [...requests].sort((a, b) =>
    ORDER.indexOf(a.state) - ORDER.indexOf(b.state) ||
    Number(b.direct) - Number(a.direct) ||
    Number(previous.has(b.id)) - Number(previous.has(a.id)) ||
    (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const placed: PlacedBubble[] = [];

  for (const req of sorted) {
    const { anchor } = req;
    if (anchor.x < freeLeft || anchor.x > stage.w || anchor.y < 0 || anchor.y > stage.h) continue;
    const base = bubbleFont(stage.w, req.state);
    const margin = (4 * base) / 13.5;
    const lo = Math.max(2, freeLeft + margin);
    const bodies = [...scene.bodies].filter(([id]) => id !== req.id).map(([, box]) => box);
    const blocked = (box: Rect) =>
      placed.some((p) => near(box, p, 1)) ||
      [...scene.faces].some(([id, face]) => id !== req.id && near(box, face, 0)) ||
      scene.thoughts.some((t) => near(box, t, 0)) ||
      (req.askMark !== undefined && near(box, req.askMark, 0));

    const make = (variant: BubbleVariant, side: BubbleSide, fit: FittedBubble, font: number, x: number, y: number): Candidate => {
      const box = { x, y, w: fit.w, h: fit.h };
      return { ...box, variant, side, fit, font, monitor: covered(box, scene.monitors), body: covered(box, bodies) };
    };
    const above = (variant: BubbleVariant, fit: FittedBubble, font: number): Candidate[] => {
      const hi = stage.w - 2 - margin - fit.w;
      const xs = [anchor.x - fit.w / 2];
      if (req.state === "ask" && req.askMark) xs.push(req.askMark.x - fit.w - 1);
      xs.push(anchor.x - 7, anchor.x - fit.w + 7);
      const y = Math.max(2, anchor.y - fit.h - 5);
      const out: Candidate[] = [];
      for (const raw of xs) {
        const x = Math.min(Math.max(raw, lo), Math.max(lo, hi));
        if (variant !== "chip" && (anchor.x - x < 7 || x + fit.w - anchor.x < 7)) continue;
        const c = make(variant, "above", fit, font, x, y);
        if (!blocked(c)) out.push(c);
      }
      return out;
    };
    const beside = (variant: BubbleVariant, fit: FittedBubble, font: number): Candidate[] => {
      const y = req.eyeY - fit.h / 2;
      const out: Candidate[] = [];
      for (const side of ["right", "left"] as const) {
        const x = side === "right" ? anchor.x + req.bodyHalf + 3 : anchor.x - req.bodyHalf - 3 - fit.w;
        if (x < lo || x + fit.w > stage.w - 2 - margin || y < 2 || y + fit.h > stage.h - 2) continue;
        const c = make(variant, side, fit, font, x, y);
        if (!blocked(c)) out.push(c);
      }
      return out;
    };

    const groups: Candidate[][] = [];
    if (req.text) {
      const full = fitBubble(req.text, base, stage.w, { icon: req.icon });
      const small = fitBubble(req.text, base * 0.86, stage.w, { icon: req.icon });
      groups.push(above("full", full, base), beside("full", full, base), above("full-small", small, base * 0.86), beside("full-small", small, base * 0.86));
    }
    const chip = fitBubble(req.chip, base, stage.w, { chip: true });
    const chips = [...above("chip", chip, base), ...beside("chip", chip, base)];
    groups.push(chips);
    const all = groups.flat();

    const area = (c: Candidate) => c.w * c.h;
    const bodyShare = (c: Candidate) => c.body / area(c);
    let chosen: Candidate | undefined;
    const before = previous.get(req.id);
    if (before) chosen = all.find((c) => c.variant === before && c.monitor === 0 && bodyShare(c) <= 0.12);
    chosen ??= all.find((c) => c.monitor === 0 && bodyShare(c) <= 0.04);
    if (!chosen) {
      const cost = (c: Candidate) => c.monitor + c.body;
      const cheapest = (list: Candidate[]) => list.reduce<Candidate | undefined>((best, c) => (!best || cost(c) < cost(best) ? c : best), undefined);
      const full = cheapest(all.filter((c) => c.variant !== "chip"));
      const cheapChip = cheapest(chips);
      chosen = full && !(cost(full) > area(full) / 2 && cheapChip) ? full : cheapChip;
    }
    if (!chosen && req.state === "ask") {
      // An asking member always shows at least its chip.
      const x = Math.min(Math.max(anchor.x - chip.w / 2, lo), Math.max(lo, stage.w - 2 - margin - chip.w));
      chosen = make("chip", "above", chip, base, x, Math.max(2, anchor.y - chip.h - 5));
    }
    if (!chosen) continue;
    const dim = (chosen.monitor > 0 || bodyShare(chosen) > 0.04) && req.state !== "ask" && req.state !== "error";
    placed.push({
      id: req.id, x: chosen.x, y: chosen.y, w: chosen.w, h: chosen.h, variant: chosen.variant, side: chosen.side,
      lines: chosen.fit.lines, cut: chosen.fit.cut, dim, font: chosen.font,
    });
  }
  return placed;
}
