"use client";

import { useEffect, useState } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { t } from "@/i18n/translate";
import { UndoToastStack } from "@/workspace/toasts";
import { hasUnsaved } from "@/workspace/unsavedGuard";

/**
 * What the root layout adds around every page: the strip by which the
 * window is dragged, the guard that asks before unsaved input is left
 * behind, and the undo-toast stack.
 */
export function PageChrome() {
  const [desktop, setDesktop] = useState(false);
  useEffect(() => setDesktop(isDesktopShell()), []);

  useEffect(() => {
    const onClick = (e: MouseEvent) => {
      if (!hasUnsaved() || e.defaultPrevented || e.button !== 0) return;
      const link = (e.target as HTMLElement | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
      if (!link || link.origin !== window.location.origin || link.target === "_blank") return;
      if (!window.confirm(t("unsaved_leave_confirm"))) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      if (hasUnsaved()) e.preventDefault();
    };
    document.addEventListener("click", onClick, true);
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => {
      document.removeEventListener("click", onClick, true);
      window.removeEventListener("beforeunload", onBeforeUnload);
    };
  }, []);

  return (
    <>
      {desktop ? (
        <div
          className="zk-drag-strip"
          data-window-drag-region
          aria-hidden="true"
          style={{ position: "fixed", top: 0, left: 0, right: 0, height: "var(--zk-titlebar-height, 30px)", zIndex: 1 }}
        />
      ) : null}
      <UndoToastStack />
    </>
  );
}
