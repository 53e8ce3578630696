"use client";

import { lazy, Suspense } from "react";
import type { FileViewerProps } from "./FileViewer";

// The viewer carries the syntax highlighter and the Markdown renderer (about
// 400 KB of script): a page fetches and runs them when it first shows a
// file, not at start.
const FileViewerBody = lazy(() => import("./FileViewer").then((m) => ({ default: m.FileViewer })));

/** The file viewer, loaded on first use. */
export function LazyFileViewer(props: FileViewerProps) {
  return (
    <Suspense fallback={null}>
      <FileViewerBody {...props} />
    </Suspense>
  );
}
