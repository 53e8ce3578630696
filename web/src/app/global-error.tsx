"use client";

import { useEffect } from "react";
import { reportClientError } from "@/errors/report";
import { ErrorView } from "@/ui/ErrorView";
import "./globals.css";

// Replaces the root layout when the layout itself fails, so it brings its own
// html and body.
export default function GlobalError({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    reportClientError({ screen: "global", kind: "render", error });
  }, [error]);
  return (
    <html lang="ko">
      <body>
        <main className="zk-page">
          <ErrorView error={error} onRetry={reset} />
        </main>
      </body>
    </html>
  );
}
