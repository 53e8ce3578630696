import { useLayoutEffect, useState, type RefObject } from "react";
import type { OfficeMember } from "../../officeMember";
import { STATE_COLORS } from "../MemberFigure";
import type { PlacedTag } from "../nameTags";
import { writeTransform } from "./writeTransform";

export type Anchors = Map<string, { x: number; y: number }>;

/**
 * The name tags of a floor. The floor view places them every render; while
 * members walk between renders it places them again (at most every 120 ms)
 * through `replaced`, which re-renders only this layer.
 */
export function NameTagLayer({ tags, members, anchors, replaced, els }: {
  tags: PlacedTag[];
  members: ReadonlyMap<string, OfficeMember>;
  anchors: RefObject<Anchors>;
  replaced: RefObject<((tags: PlacedTag[], anchors: Anchors) => void) | null>;
  els: RefObject<Map<string, HTMLElement>>;
}) {
  const [moved, setMoved] = useState<{ base: PlacedTag[]; tags: PlacedTag[]; anchors: Anchors } | null>(null);
  useLayoutEffect(() => {
    replaced.current = (next, at) => setMoved({ base: tags, tags: next, anchors: at });
    return () => {
      replaced.current = null;
    };
  }, [tags, replaced]);
  const current = moved && moved.base === tags ? moved : null;
  useLayoutEffect(() => {
    if (!current) return;
    // The tags now stand where their members are: they follow from here.
    anchors.current = current.anchors;
    for (const tag of current.tags) writeTransform(els.current.get(`tag:${tag.id}`), "");
  }, [current, anchors, els]);
  const shown = current ? current.tags : tags;
  const feetOf = current ? current.anchors : anchors.current;
  return (
    <>
      {shown.map((tag) => {
        const m = members.get(tag.id);
        const feet = feetOf.get(tag.id);
        return (
          <div key={`tag-${tag.id}`} ref={(el) => {
            if (el) els.current.set(`tag:${tag.id}`, el);
            else els.current.delete(`tag:${tag.id}`);
          }} className="dot-name-tag-wrap" style={{ position: "absolute", left: 0, top: 0, zIndex: 7000 }}>
            {tag.displaced && feet && (() => {
              // A thin line from the feet to the moved tag, drawn as one rotated hairline.
              const dx = tag.x + tag.w / 2 - feet.x;
              const dy = tag.y - feet.y;
              return <span aria-hidden="true" className="dot-tag-line" style={{ position: "absolute", left: feet.x, top: feet.y, width: Math.hypot(dx, dy), height: 1, background: "#fff8",
                transformOrigin: "0 0", transform: `rotate(${Math.atan2(dy, dx)}rad)`, pointerEvents: "none" }} />;
            })()}
            <span className={`dot-name-tag dot-${m?.state ?? "rest"}${tag.short ? " short" : ""}`} data-tag={tag.id}
              style={{ position: "absolute", left: tag.x, top: tag.y, width: tag.w, height: tag.h, lineHeight: `${tag.h}px`, fontSize: 12, textAlign: "center", whiteSpace: "nowrap",
                borderRadius: 11, background: "#1f2330d9", color: "#fff", opacity: tag.dim ? 0.55 : 1, borderLeft: `3px solid ${m ? STATE_COLORS[m.state] : "#888"}` }}>
              {tag.text}
            </span>
          </div>
        );
      })}
    </>
  );
}
