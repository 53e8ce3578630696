import type { ForegroundAgent } from "./types";

export interface BackgroundJobsStripProps {
  panelId: string;
  agent: ForegroundAgent | null;
}

/** The strip of a Claude tab's background jobs; the jobs themselves are not listed yet. */
export function BackgroundJobsStrip(_props: BackgroundJobsStripProps) {
  return null;
}
