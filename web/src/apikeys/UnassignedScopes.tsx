"use client";

import { useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { formatUsd, saveSpendSettings, spendProviderLabel } from "./apiCostUi";
import { bindSlugOf, withBinding } from "./spendEdit";
import type { SpendChange, SpendSettings, Unassigned } from "./types";

/**
 * Workspaces and projects no service claims, each with a field to bind it to
 * a service. Binding needs the loaded settings, which it extends.
 */
export function UnassignedScopes({ entries, settings, change }: { entries: Unassigned[]; settings: SpendSettings | null; change: SpendChange }) {
  const { t } = useI18n();
  const [texts, setTexts] = useState<Record<string, string>>({});

  const bind = (entry: Unassigned, slug: string) => {
    if (!settings) return;
    void change(() => saveSpendSettings(withBinding(settings, slug, entry.provider, entry.scopeId)), false);
  };

  return (
    <section className="zk-apicost-unassigned" data-testid="apicost-unassigned">
      <h4>{t("apicost_unassigned")}</h4>
      <p className="zk-muted">{t("apicost_unassigned_hint")}</p>
      <ul>
        {entries.map((entry) => {
          const id = `${entry.provider}:${entry.scopeId}`;
          const text = texts[id] ?? "";
          const slug = bindSlugOf(text);
          return (
            <li key={id} data-testid={`apicost-unassigned-${id}`}>
              <span>
                {spendProviderLabel(entry.provider)} · {entry.scopeName}
              </span>{" "}
              <span>{formatUsd(entry.monthUsd)}</span>{" "}
              <input
                type="text"
                value={text}
                placeholder={t("apicost_bind_placeholder")}
                aria-label={t("apicost_bind_placeholder")}
                data-testid="apicost-bind-input"
                onChange={(e) => setTexts((all) => ({ ...all, [id]: e.target.value }))}
              />
              <button
                type="button"
                disabled={slug === null || settings === null}
                data-testid="apicost-bind"
                onClick={() => slug !== null && bind(entry, slug)}
              >
                {t("apicost_bind")}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
