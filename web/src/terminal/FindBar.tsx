"use client";

import { useState } from "react";
import { t } from "@/i18n";
import type { PanelCore } from "./panelCore";

/** The find bar's state: open or not, and the text it looks for (kept between openings). */
export function useFind(core: PanelCore) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const run = (backward: boolean) => {
    const search = core.search;
    if (!search || text === "") return;
    if (backward) search.findPrevious(text);
    else search.findNext(text);
  };
  const close = () => {
    setOpen(false);
    core.search?.clearDecorations();
    core.term?.focus();
  };
  return { open, setOpen, text, setText, run, close };
}

export type FindState = ReturnType<typeof useFind>;

/** Find in the scrollback: Enter finds the next match, Shift+Enter the previous, Escape closes. */
export function FindBar({ find }: { find: FindState }) {
  return (
    <div className="zk-term-find" style={{ display: "flex", gap: 4, padding: 4 }}>
      <input
        autoFocus
        data-testid="terminal-find-input"
        placeholder={t("terminal_find_placeholder")}
        value={find.text}
        onChange={(e) => find.setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            find.run(e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            find.close();
          }
        }}
      />
      <button type="button" aria-label={t("terminal_find_previous")} onClick={() => find.run(true)}>
        ↑
      </button>
      <button type="button" aria-label={t("terminal_find_next")} onClick={() => find.run(false)}>
        ↓
      </button>
      <button type="button" aria-label={t("terminal_find_close")} onClick={find.close}>
        ×
      </button>
    </div>
  );
}
