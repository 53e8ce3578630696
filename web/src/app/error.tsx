"use client";

import { useEffect } from "react";
import { reportClientError } from "@/errors/report";
import { ErrorView } from "@/ui/ErrorView";

export default function RootError({ error, reset }: { error: Error & { digest?: string }; reset: () => void }) {
  useEffect(() => {
    reportClientError({ screen: "root", kind: "render", error });
  }, [error]);
  return (
    <main className="zk-page">
      <ErrorView error={error} onRetry={reset} />
    </main>
  );
}
