"use client";

import { useRef } from "react";
import { useI18n } from "@/i18n/useI18n";
import { useDialogKeys } from "@/ui/useDialogKeys";
import { GuidedSetup } from "@/setup/GuidedSetup";

/** The onboarding and connection-check wizard, opened by the workspace. */
export function OnboardingWizard({ open, onClose }: { open: boolean; onClose: () => void }) {
  if (!open) return null;
  return <WizardBody onClose={onClose} />;
}

function WizardBody({ onClose }: { onClose: () => void }) {
  const { t } = useI18n();
  const dialog = useRef<HTMLDivElement>(null);
  useDialogKeys(dialog, onClose);
  return (
    <div className="zk-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="zk-dialog" role="dialog" aria-modal="true" data-testid="onboarding-wizard">
        <header className="zk-dialog-header">
          <button type="button" onClick={onClose}>
            {t("onboard_close_title")}
          </button>
        </header>
        <GuidedSetup scope="workspace" onFinished={onClose} />
      </div>
    </div>
  );
}
