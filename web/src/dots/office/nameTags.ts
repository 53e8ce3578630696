import type { DotState } from "../officeMember";
import { near, overlapArea, type Rect } from "./geometry";
import type { Size } from "./stage";
import { graphemes, tagUnits } from "./text";

/*
 * Name tags under the members' feet, moved aside when they would cover each
 * other or a bubble.
 */

export interface TagRequest {
  id: string;
  state: DotState;
  name: string;
  /** The stay text, shown after the name except at rest. */
  stay: string | null;
  feet: { x: number; y: number };
  bodyHalf: number;
}

export interface PlacedTag extends Rect {
  id: string;
  text: string;
  short: boolean;
  dim: boolean;
  /** The tag left its place under the feet (the view joins it to the feet with a line). */
  displaced: boolean;
}

const TAG_H = 22;
const ORDER: readonly DotState[] = ["ask", "error", "done", "work", "queue", "rest"];

/** The tag's full text, and its short form (the name's first four characters, or "동료"). */
export function tagTexts(name: string, state: DotState, stay: string | null): { full: string; suffix: string; short: string } {
  const suffix = state !== "rest" && stay ? ` · ${stay}` : "";
  const head = graphemes(name).slice(0, 4).join("");
  return { full: name + suffix, suffix, short: head || "동료" };
}

export function tagWidth(name: string, suffix: string): number {
  return 27 + tagUnits(name) * 12 + tagUnits(suffix) * 10;
}

export interface TagScene {
  stage: Size;
  freeLeft: number;
  bubbles: readonly Rect[];
  bodies: ReadonlyMap<string, Rect>;
  previous?: ReadonlyMap<string, Rect & { short: boolean }>;
}

/** Places every name tag of a floor. */
export function placeNameTags(requests: readonly TagRequest[], scene: TagScene): PlacedTag[] {
  const sorted = [...requests].sort((a, b) =>
    ORDER.indexOf(a.state) - ORDER.indexOf(b.state) || a.feet.y - b.feet.y || a.feet.x - b.feet.x || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const placed: PlacedTag[] = [];
  const { stage } = scene;
  const left = Math.max(4, scene.freeLeft);
  const inside = (r: Rect) => r.x >= left && r.y >= 4 && r.x + r.w <= stage.w - 4 && r.y + r.h <= stage.h - 4;
  const clear = (r: Rect) => !placed.some((p) => near(r, p, 4)) && !scene.bubbles.some((b) => near(r, b, 4));

  for (const req of sorted) {
    const { full, suffix, short } = tagTexts(req.name, req.state, req.stay);
    const fullW = tagWidth(req.name, suffix);
    const shortW = tagWidth(short, "");
    const bodies = [...scene.bodies].filter(([id]) => id !== req.id).map(([, box]) => box);
    const onBody = (r: Rect) => bodies.some((b) => overlapArea(r, b) > 0);
    const at = (w: number, dx: number, dy: number): Rect => ({ x: req.feet.x - w / 2 + dx, y: req.feet.y + 2 + dy, w, h: TAG_H });
    const row = TAG_H + 4;
    const side = (w: number, dir: 1 | -1): Rect => at(w, dir * (req.bodyHalf + w / 2 + 4), -24);
    const cands = (w: number, isShort: boolean, besides: boolean) => {
      const list: { r: Rect; short: boolean; beside: boolean }[] = [{ r: at(w, 0, 0), short: isShort, beside: false }];
      if (besides) list.push({ r: side(w, 1), short: isShort, beside: true }, { r: side(w, -1), short: isShort, beside: true });
      const downs = isShort ? [1, 2, 3, 4] : [1, 2];
      const ups = isShort ? [1, 2, 3] : [1];
      for (const k of downs) list.push({ r: at(w, 0, k * row), short: isShort, beside: false });
      for (const k of ups) list.push({ r: at(w, 0, -k * row), short: isShort, beside: false });
      return list;
    };

    let chosen: { r: Rect; short: boolean } | undefined;
    const last = scene.previous?.get(req.id);
    if (last && inside(last) && clear(last)) chosen = { r: { x: last.x, y: last.y, w: last.w, h: last.h }, short: last.short };
    for (const strict of [true, false]) {
      if (chosen) break;
      const list = [...cands(fullW, false, strict), ...cands(shortW, true, strict)];
      chosen = list.find((c) => inside(c.r) && clear(c.r) && (!strict || !onBody(c.r)));
    }
    chosen ??= { r: at(shortW, 0, 0), short: true };
    const home = at(chosen.r.w, 0, 0);
    placed.push({
      id: req.id, ...chosen.r, text: chosen.short ? short : full, short: chosen.short, dim: onBody(chosen.r),
      displaced: Math.abs(chosen.r.x - home.x) > 0.5 || Math.abs(chosen.r.y - home.y) > 0.5,
    });
  }
  return placed;
}
