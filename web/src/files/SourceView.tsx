"use client";

import hljs from "highlight.js/lib/common";
import { useEffect, useMemo, useRef, useState } from "react";
import { languageFor } from "./language";

export const LINE_HEIGHT = 22;
export const COLUMN_WIDTH = 8;

export interface SourceViewProps {
  text: string;
  name: string;
  line?: number | null;
  column?: number | null;
}

/** The target line clamped to the text, or null without one. */
export function clampLine(line: number | null | undefined, count: number): number | null {
  if (typeof line !== "number" || !Number.isSafeInteger(line) || line < 1) return null;
  return Math.min(Math.max(1, line), Math.max(1, count));
}

/** The window of line numbers to render around the visible lines. */
export function gutterWindow(scrollTop: number, viewHeight: number, count: number): { first: number; count: number } {
  const first = Math.max(1, Math.floor(scrollTop / LINE_HEIGHT) - 5);
  const height = viewHeight > 0 ? viewHeight : 1000;
  return { first, count: Math.max(0, Math.min(count - first + 1, Math.ceil(height / LINE_HEIGHT) + 15)) };
}

function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function highlighted(text: string, name: string): string | null {
  const language = languageFor(name);
  if (!hljs.getLanguage(language)) return null;
  try {
    return hljs.highlight(text, { language, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}

export function SourceView({ text, name, line, column }: SourceViewProps) {
  const lines = useMemo(() => text.split("\n").length, [text]);
  const target = clampLine(line, lines);
  const col = typeof column === "number" && Number.isSafeInteger(column) && column > 0 ? column : null;
  const html = useMemo(() => highlighted(text, name) ?? escapeHtml(text), [text, name]);
  const scroller = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = target ? Math.max(0, (target - 4) * LINE_HEIGHT) : 0;
    el.scrollLeft = col ? Math.max(0, (col - 10) * COLUMN_WIDTH) : 0;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [target, col, text]);

  const gutter = gutterWindow(view.top, view.height, lines);
  const numbers = [];
  for (let n = gutter.first; n < gutter.first + gutter.count; n += 1) {
    numbers.push(
      <div
        key={n}
        className={n === target ? "zk-src-num zk-src-target" : "zk-src-num"}
        data-line={n}
        style={{ position: "absolute", top: (n - 1) * LINE_HEIGHT, height: LINE_HEIGHT, right: 8, fontWeight: n === target ? 700 : undefined }}
      >
        {n}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className="zk-src"
      data-testid="source-view"
      data-target-line={target ?? ""}
      onScroll={(e) => setView({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
      style={{ overflow: "auto", height: "100%", position: "relative", fontFamily: "ui-monospace, monospace", fontSize: 13 }}
    >
      <div style={{ position: "relative", height: lines * LINE_HEIGHT, display: "flex" }}>
        <div style={{ position: "sticky", left: 0, width: 56, flex: "none", zIndex: 1, background: "inherit" }}>{numbers}</div>
        <div style={{ position: "relative", flex: 1 }}>
          {target ? (
            <div style={{ position: "absolute", top: (target - 1) * LINE_HEIGHT, height: LINE_HEIGHT, left: 0, right: 0, background: "rgba(125, 211, 252, 0.15)" }} />
          ) : null}
          <pre style={{ margin: 0, lineHeight: `${LINE_HEIGHT}px`, position: "relative" }}>
            <code className="hljs" dangerouslySetInnerHTML={{ __html: html }} />
          </pre>
        </div>
      </div>
    </div>
  );
}
