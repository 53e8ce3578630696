"use client";

import { useEffect, useRef, useState } from "react";
import type { Rect } from "./geometry";
import { layoutStillClear, nameFontSize, radialLayout, type LabelSize, type RadialItem, type RadialLayout } from "./radial";
import type { Size } from "./stage";

const LABELS: Record<RadialItem, string> = { chat: "pg_rm_chat", card: "pg_rm_card", room: "pg_room_visit", come: "pg_rm_come", home: "pg_rm_home" };
const ICONS: Record<RadialItem, string> = { chat: "✉", card: "ℹ", room: "⌂", come: "↘", home: "↩" };

export interface RadialMenuProps {
  name: string;
  color: string;
  items: RadialItem[];
  at: { x: number; y: number };
  area: Size;
  obstacles: readonly Rect[];
  t: (key: string) => string;
  tf: (key: string, values: Record<string, string>) => string;
  onPick: (item: RadialItem, at: { x: number; y: number }) => void;
  onClose: () => void;
}

const LABEL_PX = 11;

let canvas: CanvasRenderingContext2D | null | undefined;

/** The width of `text` drawn at `px` in the page's font; a rough count where the page cannot measure. */
function textWidth(text: string, px: number): number {
  if (canvas === undefined) {
    try {
      // jsdom has no canvas and says so on the console: the rough count serves there.
      canvas = typeof document === "undefined" || /jsdom/.test(navigator.userAgent) ? null : document.createElement("canvas").getContext("2d");
    } catch {
      canvas = null;
    }
  }
  if (canvas) {
    canvas.font = `${px}px ${getComputedStyle(document.body).fontFamily || "sans-serif"}`;
    return canvas.measureText(text).width;
  }
  return [...text].reduce((w, ch) => w + (/[\u2e80-\uffff]/.test(ch) ? px : 0.6 * px), 0);
}

/** The ring of actions around a clicked member. */
export function RadialMenu({ name, color, items, at, area, obstacles, t, tf, onPick, onClose }: RadialMenuProps) {
  // Labels stay on one line; the ring is laid out with their real widths, so none runs into a tag or bubble.
  const labels: LabelSize[] = items.map((item) => ({ w: Math.ceil(textWidth(t(LABELS[item]), LABEL_PX)) + 8, h: 16 }));
  const placed = useRef<{ key: string; layout: RadialLayout } | null>(null);
  const key = `${items.join(",")}|${labels.map((l) => l.w).join(",")}|${at.x},${at.y}|${area.w}x${area.h}`;
  const kept = placed.current;
  const layout = kept && kept.key === key && layoutStillClear(kept.layout, area, obstacles) ? kept.layout : radialLayout(items.length, at, area, obstacles, labels);
  useEffect(() => {
    placed.current = { key, layout };
  });
  const namePx = nameFontSize(name, textWidth);
  const first = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    first.current?.focus();
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    const resize = () => onClose();
    window.addEventListener("keydown", key, true);
    window.addEventListener("resize", resize);
    return () => {
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("resize", resize);
    };
  }, [onClose]);
  return (
    <div className="dot-radial" role="menu" aria-label={tf("pg_rm_label", { name })} style={{ position: "absolute", inset: 0, zIndex: 9000 }}>
      <button type="button" className="dot-radial-backdrop" aria-label={t("pg_rm_close")} onClick={onClose}
        style={{ position: "absolute", inset: 0, background: "transparent", border: 0 }} />
      <button type="button" role="menuitem" ref={first} className="dot-radial-centre" onClick={() => onPick("chat", at)}
        style={{ position: "absolute", left: layout.centre.x - 26, top: layout.centre.y - 26, width: 52, height: 52, borderRadius: 26, border: `3px solid ${color}`, background: "#fff", color: "#222", padding: "0 2px", fontSize: namePx, lineHeight: 1.1, wordBreak: "keep-all", overflowWrap: "normal", lineBreak: "strict", overflow: "hidden" }}>
        {name}
      </button>
      {items.map((item, i) => (
        <button key={item} type="button" role="menuitem" className={`dot-radial-item dot-radial-${item}`} data-item={item} onClick={() => onPick(item, at)}
          style={{ position: "absolute", left: layout.items[i].x - 22, top: layout.items[i].y - 22, width: 44, height: 44, borderRadius: 22, border: "1px solid #0003", background: "#fff", color: "#222" }}>
          <span aria-hidden="true">{ICONS[item]}</span>
          <span className="dot-radial-label" style={{ position: "absolute", top: 46, left: "50%", transform: "translateX(-50%)", fontSize: LABEL_PX, lineHeight: "16px", whiteSpace: "nowrap", textAlign: "center", color: "#fff", textShadow: "0 1px 2px #000" }}>{t(LABELS[item])}</span>
        </button>
      ))}
    </div>
  );
}

export interface StatusCardProps {
  heading: string;
  rows: string[];
  at: { x: number; y: number };
  area: Size;
  onClose: () => void;
  children?: React.ReactNode;
}

/** A member's status card at the tap point; it closes by itself 2.6 s later unless hovered or focused. */
export function StatusCard({ heading, rows, at, area, onClose, children }: StatusCardProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [held, setHeld] = useState(false);
  const width = 240;
  const height = 40 + rows.length * 18;
  useEffect(() => {
    if (held) return;
    const timer = setTimeout(onClose, 2_600);
    return () => clearTimeout(timer);
  }, [held, onClose]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key);
    };
  }, [onClose]);
  const x = Math.min(Math.max(at.x, width / 2 + 8), Math.max(width / 2 + 8, area.w - width / 2 - 8));
  const y = Math.max(at.y, height + 48);
  return (
    <div ref={ref} className="dot-status-card" role="dialog" aria-label={heading}
      onPointerEnter={() => setHeld(true)} onPointerLeave={() => setHeld(false)} onFocus={() => setHeld(true)} onBlur={() => setHeld(false)}
      style={{ position: "absolute", left: x - width / 2, top: y - height, width, zIndex: 9100, background: "#fff", color: "#222", borderRadius: 10, padding: 10, boxShadow: "0 4px 16px #0004", fontSize: 12 }}>
      <strong>{heading}</strong>
      <ul style={{ margin: "6px 0 0", padding: 0, listStyle: "none" }}>
        {rows.map((row) => <li key={row}>{row}</li>)}
      </ul>
      {children}
    </div>
  );
}
