"use client";

import { lazy, Suspense } from "react";
import { AuthGate } from "@/gate/AuthGate";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";

const CardWorkspace = lazy(() => import("@/workspace/CardWorkspace").then((m) => ({ default: m.CardWorkspace })));

export default function HomePage() {
  return (
    <AuthGate>
      <PanelErrorBoundary panelId="workspace" scope="workspace">
        <Suspense fallback={null}>
          <CardWorkspace />
        </Suspense>
      </PanelErrorBoundary>
    </AuthGate>
  );
}
