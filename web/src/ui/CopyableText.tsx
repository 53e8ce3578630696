"use client";

import { useRef, useState, type ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { hasTextSelection } from "./selection";

async function copy(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** The selection when it lies inside `box`, else the box's visible text. */
function textOf(box: HTMLElement | null, fallback: string): string {
  const selection = typeof window !== "undefined" ? window.getSelection() : null;
  if (box && selection && !selection.isCollapsed && selection.anchorNode && box.contains(selection.anchorNode)) {
    const picked = selection.toString();
    if (picked !== "") return picked;
  }
  return box?.innerText || box?.textContent || fallback;
}

/**
 * A block whose text can be selected and copied with its button or its
 * context menu. A click that ends a selection inside it goes no further, so
 * selecting text never opens or closes what lies beneath.
 */
export function CopyableText({ text, children, className }: { text: string; children?: ReactNode; className?: string }) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [copied, setCopied] = useState(false);
  const run = async () => {
    setMenu(null);
    setCopied(await copy(textOf(box.current, text)));
  };
  return (
    <div className={`zk-copyable${className ? ` ${className}` : ""}`} style={{ position: "relative" }}>
      <div
        ref={box}
        className="zk-copyable-text"
        style={{ userSelect: "text", whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}
        onClick={(e) => {
          if (hasTextSelection()) e.stopPropagation();
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      >
        {children ?? text}
      </div>
      <button type="button" className="zk-copyable-button" aria-label={t("copy_text")} title={t("copy_text")} onClick={() => void run()}>
        {copied ? t("copy_done") : t("copy_text")}
      </button>
      {menu ? (
        <div role="menu" className="zk-copyable-menu" style={{ position: "fixed", left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <button type="button" role="menuitem" onClick={() => void run()}>
            {t("copy_text")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
