"use client";

import { useEffect, useMemo } from "react";
import { t } from "@/i18n";
import { LazyFileViewer } from "./LazyFileViewer";
import type { ViewerPanelApi } from "./types";

export interface FileViewerDialogProps {
  target: { path: string; line?: number; column?: number; revision: number };
  onClose: () => void;
}

/** The viewer outside a dock: its title and parameter updates go nowhere, and it cannot float. */
export function FileViewerDialog({ target, onClose }: FileViewerDialogProps) {
  const api = useMemo<ViewerPanelApi>(() => ({ setTitle: () => {}, updateParameters: () => {} }), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div
      role="dialog"
      aria-label={t("viewer_title")}
      data-testid="file-viewer-dialog"
      style={{ position: "fixed", inset: "5%", zIndex: 50, background: "var(--panel, #1b1e24)", color: "var(--text, #cdd2da)", border: "1px solid #3a4556", borderRadius: 6, display: "flex", flexDirection: "column" }}
    >
      <div style={{ display: "flex", justifyContent: "flex-end" }}>
        <button type="button" aria-label="×" data-testid="file-viewer-close" onClick={onClose}>
          ×
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0 }}>
        <LazyFileViewer params={target} api={api} />
      </div>
    </div>
  );
}
