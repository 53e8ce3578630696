"use client";

import { useI18n } from "@/i18n/useI18n";

interface GuidedSetupProps {
  /** Where the wizard is shown; the sign-in gate passes "gate". */
  scope?: string;
  onFinished?: () => void;
}

/**
 * The getting-started wizard. A stand-in until the setup subsystem's front
 * end is built: it says what the wizard will do and lets the user go on.
 */
export function GuidedSetup({ scope, onFinished }: GuidedSetupProps) {
  const { t } = useI18n();
  return (
    <section className="zk-card" data-testid="guided-setup" data-scope={scope}>
      <h2>{t("gs_title")}</h2>
      <p className="zk-muted">{t("gs_placeholder_hint")}</p>
      <button type="button" onClick={() => onFinished?.()}>
        {t("gs_finish")}
      </button>
    </section>
  );
}
