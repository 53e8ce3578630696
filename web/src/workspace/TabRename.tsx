"use client";

import { useEffect, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";

/** Longest tab name kept; longer input is cut. */
export const TAB_NAME_LIMIT = 80;

/**
 * The tab's new custom title from what was typed: trimmed and cut to the
 * limit; undefined (no custom title, the automatic name comes back) when
 * nothing is left.
 */
export function customTitleOf(typed: string): string | undefined {
  const name = typed.replace(/[\u0000-\u001f\u007f]/g, " ").trim().slice(0, TAB_NAME_LIMIT).trim();
  return name === "" ? undefined : name;
}

/**
 * The field in which a terminal tab is renamed: Enter or leaving the field
 * keeps the name, Escape leaves the old one.
 */
export function TabRenameField({ initial, onDone }: { initial: string; onDone: (typed: string | null) => void }) {
  const { t } = useI18n();
  const [value, setValue] = useState(initial);
  const done = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (typed: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(typed);
  };
  return (
    <div className="zk-tab-rename" data-testid="tab-rename">
      <label>
        {t("ws_rename_tab")}
        <input
          ref={input}
          data-testid="tab-rename-input"
          value={value}
          maxLength={TAB_NAME_LIMIT}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              finish(value);
            } else if (e.key === "Escape") {
              e.preventDefault();
              finish(null);
            }
          }}
          onBlur={() => finish(value)}
        />
      </label>
      <span className="zk-muted">{t("ws_rename_hint")}</span>
    </div>
  );
}
