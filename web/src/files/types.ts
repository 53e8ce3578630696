import type { PreviewStat, PreviewText } from "@/bridge/wire";

export type { PreviewStat, PreviewText };
export type LoadedContent =
  | { stat: PreviewStat; kind: "binary" }
  | { stat: PreviewStat; kind: "text" | "markdown"; text: string; truncated: boolean }
  | { stat: PreviewStat; kind: "media"; url: string };

export interface ViewerParams {
  path?: unknown;
  line?: unknown;
  column?: unknown;
  revision?: unknown;
  sourcePanel?: unknown;
}

/** The panel interface the viewer uses; the standalone dialog passes one whose updates do nothing. */
export interface ViewerPanelApi {
  id?: string;
  setTitle(title: string): void;
  updateParameters(params: Record<string, unknown>): void;
  location?: { type: string };
  onDidLocationChange?: (listener: () => void) => { dispose(): void };
}
