"use client";

import { useEffect } from "react";
import { t } from "@/i18n/translate";
import { UndoToastStack } from "@/workspace/toasts";
import { hasUnsaved } from "@/ui/unsavedGuard";

/**
 * What the root layout adds around every page: the guard that asks before
 * unsaved input is left behind, and the undo-toast stack. The window
 * manager draws the window's title bar, so the page needs no drag strip
 * (one laid over the header would take the clicks meant for its buttons).
 */
export function PageChrome() {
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

  return <UndoToastStack />;
}
