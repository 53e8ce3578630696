"use client";

import { useCallback, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { parseSetupError } from "./setupSteps";
import type { AgentKind } from "@/tabs/agentKind";

interface CliActionButtonProps {
  kind: "install" | "login";
  agentKey: AgentKind | string;
}

/** A coded setup failure ("E_…|detail"): its dictionary message and the detail. */
function codedFailure(failure: unknown): { code: string; detail: string } | null {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : null;
  return text !== null && /^E_[A-Z_]+\|/.test(text) ? parseSetupError(text) : null;
}

/** Installs an agent CLI or starts its sign-in through the back end. */
export function CliActionButton({ kind, agentKey }: CliActionButtonProps) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<unknown>(null);

  const run = useCallback(async () => {
    setBusy(true);
    setFailure(null);
    try {
      await invokeDesktopStrict(kind === "install" ? "install_cli" : "login_cli", { agent: agentKey });
    } catch (error) {
      setFailure(error ?? "failed");
    } finally {
      setBusy(false);
    }
  }, [kind, agentKey]);

  const label = kind === "install" ? "cli_action_install" : "cli_action_login";
  return (
    <span className="zk-cli-action">
      <button type="button" disabled={busy} onClick={() => void run()}>
        {busy ? t(`${label}_busy`) : t(label)}
      </button>
      {failure !== null && !busy ? (
        <span role="alert" className="zk-error-view zk-error-compact">
          {codedFailure(failure) ? (
            <>
              <span>{t(`gs_err_${codedFailure(failure)!.code.toLowerCase()}`)}</span> <code>{codedFailure(failure)!.detail}</code>
            </>
          ) : (
            <code>{errorText(failure)}</code>
          )}
          <button type="button" onClick={() => void run()}>
            {t("err_retry")}
          </button>
        </span>
      ) : null}
    </span>
  );
}
