"use client";

import { AuthGate } from "@/gate/AuthGate";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { CardWorkspace } from "@/workspace/CardWorkspace";

export default function HomePage() {
  return (
    <AuthGate>
      <PanelErrorBoundary panelId="workspace" scope="workspace">
        <CardWorkspace />
      </PanelErrorBoundary>
    </AuthGate>
  );
}
