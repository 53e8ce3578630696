"use client";

import { OAuthCallback } from "@/auth/OAuthCallback";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";

export default function OAuthCallbackPage() {
  return (
    <PanelErrorBoundary panelId="oauth-callback" scope="auth">
      <OAuthCallback />
    </PanelErrorBoundary>
  );
}
