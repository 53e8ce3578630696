"use client";

import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";

interface ErrorViewProps {
  error: unknown;
  onRetry: () => void;
  /** Compact: a small card over a panel's top right corner instead of filling the panel. */
  compact?: boolean;
}

/** The shared view of a panel that failed to render. */
export function ErrorView({ error, onRetry, compact = false }: ErrorViewProps) {
  const { t } = useI18n();
  const text = errorText(error);
  if (compact) {
    return (
      <div
        data-testid="panel-render-error"
        className="zk-error-view zk-error-compact"
        role="alert"
        style={{ position: "absolute", top: 8, right: 44, zIndex: 20 }}
      >
        <strong>{t("panel_render_failed")}</strong>
        {text ? <code>{text}</code> : null}
        <button type="button" onClick={onRetry}>
          {t("err_retry")}
        </button>
      </div>
    );
  }
  return (
    <div data-testid="panel-render-error" className="zk-error-view zk-error-panel" role="alert">
      <h2>{t("panel_failed_title")}</h2>
      <p>{t("panel_failed_hint")}</p>
      {text ? <code>{text}</code> : null}
      <button type="button" onClick={onRetry}>
        {t("err_retry")}
      </button>
    </div>
  );
}
