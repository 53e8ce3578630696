import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { PlacedBubble } from "../bubbles";
import type { Rect } from "../geometry";
import { placeNameTags, type PlacedTag, type TagRequest } from "../nameTags";
import type { Size } from "../stage";
import type { Anchors } from "./NameTagLayer";

export interface TagPlacement {
  tags: PlacedTag[];
  /** The feet each shown tag was placed under. */
  anchors: RefObject<Anchors>;
  /** Set by the tag layer: shows tags placed again between renders. */
  replaced: RefObject<((tags: PlacedTag[], anchors: Anchors) => void) | null>;
  /** Called each frame members moved: places the tags again at the feet given, at most every 120 ms. */
  follow: (feet: Anchors, frameMs: number) => void;
}

type Remembered = Rect & { short: boolean; feet: { x: number; y: number } };

/**
 * The name tags of one floor: placed every render against the bubbles and
 * bodies, and again while members walk between renders. A tag keeps its
 * place relative to its member's feet, so tags do not jump between places.
 */
export function useNameTags(input: TagRequest[], scene: { stage: Size; freeLeft: number; bubbles: PlacedBubble[]; bodies: Map<string, Rect> }): TagPlacement {
  const { stage, freeLeft, bubbles, bodies } = scene;
  // Where each tag stood and the feet it stood under.
  const previousTags = useRef(new Map<string, Remembered>());
  const previousNear = (feet: ReadonlyMap<string, { x: number; y: number }>) => {
    const out = new Map<string, Rect & { short: boolean }>();
    for (const [id, tag] of previousTags.current) {
      const at = feet.get(id);
      if (at) out.set(id, { x: tag.x + at.x - tag.feet.x, y: tag.y + at.y - tag.feet.y, w: tag.w, h: tag.h, short: tag.short });
    }
    return out;
  };
  const tags = placeNameTags(input, { stage, freeLeft, bubbles, bodies, previous: previousNear(new Map(input.map((r) => [r.id, r.feet]))) });
  // What the tags were placed against, for placing them again while members move between renders.
  const tagRequests = useRef<{ input: TagRequest[]; bubbles: PlacedBubble[]; bodies: Map<string, Rect> } | null>(null);
  tagRequests.current = { input, bubbles, bodies };
  const anchors = useRef<Anchors>(new Map());
  anchors.current = new Map(input.map((r) => [r.id, r.feet]));
  const replaced = useRef<((tags: PlacedTag[], anchors: Anchors) => void) | null>(null);
  const lastTags = useRef(0);
  const replaceTags = (req: NonNullable<typeof tagRequests.current>, current: Anchors) => {
    const shift = (id: string) => {
      const from = input.find((r) => r.id === id)?.feet;
      const to = current.get(id);
      return from && to ? { dx: to.x - from.x, dy: to.y - from.y } : { dx: 0, dy: 0 };
    };
    const moveRect = <T extends Rect & { id?: string }>(r: T, id: string): T => {
      const d = shift(id);
      return { ...r, x: r.x + d.dx, y: r.y + d.dy };
    };
    const moved = req.input.map((r) => ({ ...r, feet: current.get(r.id) ?? r.feet }));
    const next = placeNameTags(moved, {
      stage, freeLeft, bubbles: req.bubbles.map((b) => moveRect(b, b.id)),
      bodies: new Map([...req.bodies].map(([id, r]) => [id, moveRect(r, id)])), previous: previousNear(new Map(moved.map((r) => [r.id, r.feet]))),
    });
    const feetNow = new Map(moved.map((r) => [r.id, r.feet]));
    previousTags.current = new Map(next.map((tag) => [tag.id, { x: tag.x, y: tag.y, w: tag.w, h: tag.h, short: tag.short, feet: feetNow.get(tag.id) ?? { x: 0, y: 0 } }]));
    replaced.current?.(next, new Map(moved.map((r) => [r.id, r.feet])));
  };
  const replaceTagsRef = useRef(replaceTags);
  replaceTagsRef.current = replaceTags;
  useEffect(() => {
    const feetThen = new Map(input.map((r) => [r.id, r.feet]));
    previousTags.current = new Map(tags.map((tag) => [tag.id, { x: tag.x, y: tag.y, w: tag.w, h: tag.h, short: tag.short, feet: feetThen.get(tag.id) ?? { x: 0, y: 0 } }]));
  });
  const follow = useCallback((feet: Anchors, frameMs: number) => {
    if (frameMs - lastTags.current < 120) return;
    lastTags.current = frameMs;
    if (tagRequests.current) replaceTagsRef.current(tagRequests.current, feet);
  }, []);
  return { tags, anchors, replaced, follow };
}
