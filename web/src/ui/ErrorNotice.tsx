"use client";

import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { LoadingButton } from "./LoadingButton";

/** A compact notice: what failed, the error's text and, when given, a retry. */
export function ErrorNotice({
  message,
  error,
  onRetry,
  retrying = false,
  retryLabel,
  testId = "error-notice",
}: {
  message: string;
  error?: unknown;
  onRetry?: () => void;
  retrying?: boolean;
  retryLabel?: string;
  testId?: string;
}) {
  const { t } = useI18n();
  const detail = error === undefined || error === null ? "" : errorText(error);
  return (
    <div className="zk-error-notice" role="alert" data-testid={testId}>
      <span>{message}</span>
      {detail ? <code>{detail}</code> : null}
      {onRetry ? (
        <LoadingButton loading={retrying} onClick={onRetry}>
          {retryLabel ?? t("err_retry")}
        </LoadingButton>
      ) : null}
    </div>
  );
}
