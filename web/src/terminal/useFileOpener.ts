import { useCallback, useState } from "react";
import { invokeDesktopStrict } from "@/bridge";
import { t } from "@/i18n";
import type { FoundPath } from "./filePaths";
import type { PanelCore } from "./panelCore";
import { errorText } from "./panelText";
import type { FileTarget } from "./panelTypes";
import { rememberedFolder } from "./tabMemory";

/**
 * Opens a file path found in the output: in the dock's viewer when the
 * workspace gives one, else in the panel's own viewer dialog. A relative
 * path is read from the folder the tab's agent works in.
 */
export function useFileOpener(panelId: string, core: PanelCore) {
  const [viewerError, setViewerError] = useState<string | null>(null);
  const [dialogTarget, setDialogTarget] = useState<(FileTarget & { revision: number }) | null>(null);

  const openFound = useCallback(
    async (found: FoundPath) => {
      const current = core.agent;
      const base = current && current.kind !== "claude" ? rememberedFolder(panelId) : (core.lastClaudeCwd ?? rememberedFolder(panelId));
      const target: FileTarget = { path: found.path, line: found.line, column: found.column };
      setViewerError(null);
      try {
        const dock = core.props.openFileInDock;
        if (dock) {
          await dock(target, base);
          return;
        }
        const stat = await invokeDesktopStrict("file_preview_stat", { path: found.path, cwd: base });
        if (!stat) throw new Error(t("viewer_desktop_only"));
        setDialogTarget({ path: stat.path, line: found.line, column: found.column, revision: Date.now() });
      } catch (error) {
        setViewerError(`${t("viewer_open_failed")}: ${errorText(error)}`);
      }
    },
    [panelId, core],
  );
  const closeDialog = useCallback(() => setDialogTarget(null), []);
  return { openFound, viewerError, dialogTarget, closeDialog };
}
