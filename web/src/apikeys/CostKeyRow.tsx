"use client";

import { useI18n } from "@/i18n/useI18n";
import { ConfirmDialog } from "@/ui/ConfirmDialog";
import { canSwitchKey, formatDate, formatUsd } from "./apiCostUi";
import type { KeyInfo } from "./types";

/** A key the user asked to turn off, waiting for the confirmation. */
export interface PendingSwitch {
  key: KeyInfo;
  slug: string;
  monthUsd: number | null;
}

const STATUS_TEXT: Record<string, string> = { active: "apicost_key_active", inactive: "apicost_key_inactive" };

/** One API key of a scope: alias, last use, status and, for Anthropic, the switch. */
export function CostKeyRow({
  provider,
  info,
  onSwitchOn,
  onAskOff,
}: {
  provider: string;
  info: KeyInfo;
  onSwitchOn: () => void;
  onAskOff: () => void;
}) {
  const { t, tf } = useI18n();
  const status = info.status ?? "";
  const switchable = canSwitchKey(provider) && (status === "active" || status === "inactive");
  return (
    <li className="zk-apicost-key" data-testid={`cost-key-${info.id}`}>
      <span>{info.alias}</span>
      <span className="zk-muted">
        {typeof info.lastUsed === "number" ? tf("apicost_key_last_used", { date: formatDate(info.lastUsed) }) : t("apicost_key_last_unknown")}
      </span>
      <span
        style={status === "active" ? { color: "var(--success)" } : undefined}
        className={status === "active" ? undefined : "zk-muted"}
        data-testid={`cost-key-status-${info.id}`}
      >
        {t(STATUS_TEXT[status] ?? "apicost_key_unknown")}
      </span>
      {switchable ? (
        <button
          type="button"
          data-testid={`cost-key-switch-${info.id}`}
          onClick={status === "active" ? onAskOff : onSwitchOn}
        >
          {t(status === "active" ? "apicost_key_off" : "apicost_key_on")}
        </button>
      ) : null}
    </li>
  );
}

/** Asks before a key is turned off; a failure stays in the dialog. */
export function KeySwitchConfirm({
  pending,
  onConfirm,
  onClose,
}: {
  pending: PendingSwitch;
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
}) {
  const { t, tf } = useI18n();
  return (
    <ConfirmDialog
      title={t("apicost_confirm_title")}
      description={tf("apicost_confirm_body", {
        service: pending.slug,
        key: pending.key.alias,
        amount: formatUsd(pending.monthUsd),
      })}
      confirmLabel={t("apicost_confirm_ok")}
      keepLabel={t("apicost_confirm_cancel")}
      targets={[pending.slug, pending.key.alias]}
      onConfirm={onConfirm}
      onDismiss={onClose}
      onDone={onClose}
      testId="key-switch-confirm"
    />
  );
}
