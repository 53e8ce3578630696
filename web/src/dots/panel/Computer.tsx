"use client";

import { useEffect, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { tabStore } from "@/tabs/store";
import { CopyableText } from "@/ui/CopyableText";
import { ScreenText } from "./parts";
import { useFollowOutput } from "./followOutput";
import { GREET_PREFIX, SCREEN_LINES, SCREEN_MS, greeted, storeEntry, wasGreeted, type DotItem } from "./model";

/** The last lines of a panel's terminal screen, read every SCREEN_MS while `on` (not while the page is hidden). */
export function useScreenText(on: boolean, panelId: string | null): string {
  const [screen, setScreen] = useState("");
  useEffect(() => {
    if (!on || !panelId) {
      setScreen("");
      return;
    }
    const read = () => {
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      const record = tabStore.get(panelId);
      setScreen(record?.screenText?.(SCREEN_LINES) ?? "");
    };
    read();
    const timer = setInterval(read, SCREEN_MS);
    return () => clearInterval(timer);
  }, [on, panelId]);
  return screen;
}

/**
 * The chosen Dot's computer: its terminal screen, the first-visit greeting
 * and the take-over button. The screen follows the output at its end; while
 * the person reads above the end it holds still.
 */
export function Computer({ selected, screen, onHide, onTakeOver }: {
  selected: DotItem;
  screen: string;
  onHide: () => void;
  onTakeOver: (item: DotItem) => void;
}) {
  const { t, tf } = useI18n();
  const [, setGreetTick] = useState(0);
  const screenBox = useFollowOutput<HTMLDivElement>(screen, selected.entry.panelId);
  const shown = screenBox.text;
  return (
    <section className="dot-pc" aria-label={tf("pg_computer", { name: selected.title })}>
      <header>
        <span className="dot-chip">{tf("pg_computer", { name: selected.title })}</span>
        <span className="dot-pc-folder">{selected.folder || t("pg_unknown")}</span>
        <button type="button" aria-label={t("pg_close")} onClick={onHide}>
          ×
        </button>
      </header>
      {!wasGreeted(selected.entry.panelId) ? (
        <div className="dot-greet">
          <p>{t("pg_greet")}</p>
          <button
            type="button"
            aria-label={t("pg_close")}
            onClick={() => {
              greeted.add(selected.entry.panelId);
              storeEntry(GREET_PREFIX + selected.entry.panelId, "seen");
              setGreetTick((n) => n + 1);
            }}
          >
            ×
          </button>
        </div>
      ) : null}
      <div className="dot-screen" ref={screenBox.ref} onScroll={screenBox.onScroll}>
        {shown ? (
          <CopyableText text={shown}>
            <ScreenText text={shown} firstLine={screenBox.firstLine} />
          </CopyableText>
        ) : (
          <p className="dot-muted">{t("pg_no_screen")}</p>
        )}
      </div>
      <footer className="dot-pc-control">
        <span>{selected.entry.userDraft?.() ? t("pg_draft_control") : tf("pg_control", { name: selected.title })}</span>
        {screenBox.held ? (
          <button type="button" className="dot-screen-held" onClick={screenBox.follow}>
            {t("pg_screen_held")}
          </button>
        ) : null}
        <button type="button" onClick={() => onTakeOver(selected)}>
          {t("pg_takeover")}
        </button>
      </footer>
    </section>
  );
}
