"use client";

import { useEffect, useState } from "react";
import { openExternal } from "@/bridge/service";
import { useI18n } from "@/i18n/useI18n";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { LoadingButton } from "@/ui/LoadingButton";
import { useUnsavedGuard } from "@/ui/useUnsavedGuard";
import { formatCount, formatUsd, saveSpendSettings, spendProviderLabel } from "./apiCostUi";
import { CostKeyRow, type PendingSwitch } from "./CostKeyRow";
import { formOf, parseBudget, sameForm, withService, type ServiceForm } from "./spendEdit";
import type { Cell, ServiceView, SpendChange, SpendSettings } from "./types";

export type { PendingSwitch } from "./CostKeyRow";

export const OPENAI_LIMITS_URL = "https://platform.openai.com/settings/organization/limits";

interface Props {
  row: ServiceView;
  settings: SpendSettings | null;
  change: SpendChange;
  onSwitchOn: (keyId: string) => void;
  onAskOff: (pending: PendingSwitch) => void;
}

/** A service's scopes with their models and keys, then its budget settings. */
export function ServiceDetail({ row, settings, change, onSwitchOn, onAskOff }: Props) {
  const { t } = useI18n();
  const scopes: [string, Cell | null][] = [
    ["anthropic", row.anthropic],
    ["openai", row.openai],
  ];
  return (
    <div className="zk-apicost-detail" data-testid={`apicost-detail-${row.slug}`}>
      {scopes.map(([provider, cell]) =>
        cell ? (
          <section key={provider} data-testid={`apicost-scope-${provider}`}>
            <h5>
              {spendProviderLabel(provider)} · {cell.scopeName}
            </h5>
            {cell.models.length > 0 ? (
              <div>
                <span className="zk-muted">{t("apicost_models")}</span>
                <ul className="zk-apicost-models">
                  {cell.models.map((m) => (
                    <ModelLine key={m.model} name={m.model} tokens={m.tokens} usd={m.usd} />
                  ))}
                </ul>
              </div>
            ) : null}
            <span className="zk-muted">{t("apicost_keys")}</span>
            {cell.keys.length === 0 ? (
              <p className="zk-muted">—</p>
            ) : (
              <ul className="zk-apicost-keys">
                {cell.keys.map((k) => (
                  <CostKeyRow
                    key={k.id}
                    provider={provider}
                    info={k}
                    onSwitchOn={() => onSwitchOn(k.id)}
                    onAskOff={() => onAskOff({ key: k, slug: row.slug, monthUsd: row.monthUsd })}
                  />
                ))}
              </ul>
            )}
            {provider === "openai" ? (
              <p className="zk-muted">
                {t("apicost_openai_no_disable")}{" "}
                <button type="button" className="zk-link" onClick={() => openExternal(OPENAI_LIMITS_URL)}>
                  {t("apicost_openai_console")}
                </button>
              </p>
            ) : null}
          </section>
        ) : null,
      )}
      <section>
        <h5>{t("apicost_settings")}</h5>
        <ServiceSettingsEditor row={row} settings={settings} change={change} />
      </section>
    </div>
  );
}

function ModelLine({ name, tokens, usd }: { name: string; tokens: number | null; usd: number | null }) {
  const { tf } = useI18n();
  return (
    <li>
      <span>{name}</span> <span className="zk-muted">{typeof tokens === "number" ? tf("apicost_tokens", { n: formatCount(tokens) }) : "—"}</span>{" "}
      <span>{formatUsd(usd)}</span>
    </li>
  );
}

/**
 * Budget and alert switches of one service. Saving needs the loaded settings:
 * the command replaces every service's entry, so without them nothing is sent.
 */
export function ServiceSettingsEditor({ row, settings, change }: { row: ServiceView; settings: SpendSettings | null; change: SpendChange }) {
  const { t } = useI18n();
  const start = formOf(row.slug, settings, row);
  const [baseline, setBaseline] = useState<ServiceForm>(start);
  const [form, setForm] = useState<ServiceForm>(start);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<unknown>(null);
  const dirty = !sameForm(form, baseline);
  const guard = useUnsavedGuard(dirty, "settings", () => setForm(baseline));

  // New settings from elsewhere move an untouched form along with them.
  const startKey = `${start.budget}|${start.notify}|${start.autoDisable}`;
  useEffect(() => {
    if (dirty) return;
    setBaseline(start);
    setForm(start);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startKey]);

  const budgetOk = parseBudget(form.budget) !== undefined;
  const canSave = !saving && budgetOk && settings !== null;

  const save = async () => {
    if (!settings) return;
    const next = withService(settings, row.slug, form);
    if (!next) return;
    setSaving(true);
    setSaveError(null);
    try {
      await change(() => saveSpendSettings(next), true);
      setBaseline(form);
      guard.markSaved();
    } catch (e) {
      setSaveError(e ?? "api cost failed");
    } finally {
      setSaving(false);
    }
  };

  return (
    <form
      className="zk-apicost-editor"
      data-testid={`apicost-editor-${row.slug}`}
      onSubmit={(e) => {
        e.preventDefault();
        if (canSave) void save();
      }}
    >
      <label>
        {t("apicost_budget_label")}
        <input
          type="text"
          inputMode="decimal"
          value={form.budget}
          aria-invalid={!budgetOk || undefined}
          data-testid="apicost-budget-input"
          onChange={(e) => setForm({ ...form, budget: e.target.value })}
        />
      </label>
      <label>
        <input
          type="checkbox"
          checked={form.notify}
          data-testid="apicost-notify"
          onChange={(e) => setForm({ ...form, notify: e.target.checked })}
        />
        {t("apicost_notify")}
      </label>
      <label>
        <input
          type="checkbox"
          checked={form.autoDisable}
          data-testid="apicost-auto-disable"
          onChange={(e) => setForm({ ...form, autoDisable: e.target.checked })}
        />
        {t("apicost_auto_disable")}
      </label>
      <p className="zk-muted">{t("apicost_auto_disable_hint")}</p>
      <LoadingButton type="submit" loading={saving} disabled={!canSave} data-testid="apicost-save">
        {t("apicost_save")}
      </LoadingButton>
      {saveError !== null ? <ErrorNotice message={t("apicost_save_failed")} error={saveError} testId="apicost-save-error" /> : null}
      {guard.dialog}
    </form>
  );
}
