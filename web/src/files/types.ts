/** What `file_preview_stat` answers about a file. */
export interface PreviewStat {
  path: string;
  name: string;
  size: number;
  mime: string;
  kind: "text" | "markdown" | "image" | "video" | "audio" | "pdf" | "binary" | string;
  [extra: string]: unknown;
}

export interface PreviewText {
  text?: string;
  truncated?: boolean;
  [extra: string]: unknown;
}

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
