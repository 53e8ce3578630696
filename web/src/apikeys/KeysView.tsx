"use client";

import { useMemo, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { LoadingButton } from "@/ui/LoadingButton";
import { SearchField } from "@/ui/SearchField";
import { ADMIN_KEY_COMMANDS } from "./apiCostUi";
import {
  KEY_LEVEL_COLORS,
  NO_FILTERS,
  STATE_LABELS,
  countLevels,
  detailText,
  filterRows,
  fixText,
  formatSeen,
  hasFilters,
  keyLevel,
  keysToFix,
  missingKeys,
  providerCards,
  providerLabel,
  rowsShown,
  type KeyFilters,
  type KeyLevel,
} from "./keysUi";
import { ProviderCard } from "./ProviderCard";
import { KeyTableRow } from "./KeyTableRow";
import type { KeysView as View } from "./types";

function Dot({ level }: { level: KeyLevel }) {
  return <span className="zk-apikeys-dot" style={{ background: KEY_LEVEL_COLORS[level] }} aria-hidden="true" />;
}

/** One key inventory: summary, keys to fix, provider cards, the filterable table and missing admin keys. */
export function KeysView({ view, onRefresh, busy }: { view: View; onRefresh: () => void; busy: boolean }) {
  const { t, tf } = useI18n();
  const texts = useMemo(() => ({ t, tf }), [t, tf]);
  const [filters, setFilters] = useState<KeyFilters>(NO_FILTERS);

  const rows = useMemo(() => rowsShown(view), [view]);
  const counts = countLevels(rows);
  const fix = keysToFix(rows);
  const cards = providerCards(rows);
  const shown = filterRows(rows, filters);
  const missing = missingKeys(rows);
  const query = filters.query.trim();

  const chips: { id: string; name: string; clear: () => void }[] = [];
  if (filters.level) chips.push({ id: "level", name: t(STATE_LABELS[filters.level]), clear: () => setFilters((f) => ({ ...f, level: null })) });
  if (filters.provider) chips.push({ id: "provider", name: providerLabel(filters.provider), clear: () => setFilters((f) => ({ ...f, provider: null })) });
  if (query !== "") chips.push({ id: "query", name: `“${query}”`, clear: () => setFilters((f) => ({ ...f, query: "" })) });

  return (
    <div className="zk-apikeys-view" data-testid="apikeys-view">
      <div className="zk-apikeys-head">
        <div className="zk-apikeys-tiles" role="group" aria-label={t("apikeys_sum_label")} data-testid="apikeys-tiles">
          <button type="button" aria-pressed={!hasFilters(filters)} data-testid="apikeys-tile-total" onClick={() => setFilters(NO_FILTERS)}>
            <span>{t("apikeys_sum_total")}</span>
            <strong>{rows.length}</strong>
          </button>
          {(["ok", "warn", "error", "unknown"] as const).map((level) => (
            <button
              key={level}
              type="button"
              aria-pressed={filters.level === level}
              data-testid={`apikeys-tile-${level}`}
              onClick={() => setFilters((f) => ({ ...f, level: f.level === level ? null : level }))}
            >
              <span>
                <Dot level={level} /> {t(STATE_LABELS[level])}
              </span>
              <strong style={counts[level] > 0 ? { color: KEY_LEVEL_COLORS[level] } : undefined}>{counts[level]}</strong>
            </button>
          ))}
        </div>
        <div className="zk-apikeys-checked">
          <span className="zk-muted" data-testid="apikeys-checked-at">
            {tf("apikeys_checked_at", { time: formatSeen(view.generatedAt) })}
          </span>
          <LoadingButton loading={busy} onClick={onRefresh} data-testid="apikeys-refresh">
            {t("apikeys_refresh")}
          </LoadingButton>
        </div>
      </div>

      <p className="zk-muted">{t("apikeys_hint")}</p>
      {view.listing === "failed" ? (
        <p className="zk-warn" data-testid="apikeys-listing-failed">
          {t("apikeys_listing_failed")}
        </p>
      ) : null}
      {view.mappingError ? (
        <p className="zk-warn" data-testid="apikeys-mapping-error">
          {t("apikeys_mapping_error")}
        </p>
      ) : null}

      {fix.length > 0 ? (
        <section className="zk-apikeys-fix" data-testid="apikeys-fix">
          <h4>{t("apikeys_fix_title")}</h4>
          <ul>
            {fix.map((row) => {
              const level = keyLevel(row);
              return (
                <li key={row.id} data-testid={`apikeys-fix-${row.id}`}>
                  <Dot level={level} /> <span>{providerLabel(row.provider)}</span> <code>{row.id}</code>{" "}
                  <span style={{ color: KEY_LEVEL_COLORS[level] }}>{detailText(row.detail, texts)}</span>{" "}
                  <span className="zk-muted">{fixText(row.detail, texts)}</span>
                </li>
              );
            })}
          </ul>
        </section>
      ) : null}

      {cards.length > 0 ? (
        <section data-testid="apikeys-cards">
          <h4>{t("apikeys_providers_title")}</h4>
          <div className="zk-apikeys-cards">
            {cards.map((card) => (
              <ProviderCard
                key={card.provider}
                card={card}
                pressed={filters.provider === card.provider}
                onPress={() => setFilters((f) => ({ ...f, provider: f.provider === card.provider ? null : card.provider }))}
              />
            ))}
          </div>
        </section>
      ) : null}

      <div className="zk-apikeys-filters">
        <SearchField
          value={filters.query}
          onChange={(query) => setFilters((f) => ({ ...f, query }))}
          label={t("apikeys_search_label")}
          placeholder={t("apikeys_search_placeholder")}
          testId="apikeys-search"
        />
        {chips.map((chip) => (
          <button
            key={chip.id}
            type="button"
            className="zk-apikeys-chip"
            aria-label={tf("apikeys_filter_clear", { name: chip.name })}
            data-testid={`apikeys-chip-${chip.id}`}
            onClick={chip.clear}
          >
            {chip.name} ×
          </button>
        ))}
      </div>

      <table className="zk-apikeys-table" data-testid="apikeys-table">
        <thead>
          <tr>
            {["provider", "key", "service", "owner", "state", "remaining", "checked"].map((c) => (
              <th key={c}>{t(`apikeys_col_${c}`)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 ? (
            <tr>
              <td colSpan={7} className="zk-muted" data-testid="apikeys-empty">
                {t(view.listing === "failed" ? "apikeys_empty_failed" : "apikeys_empty")}
              </td>
            </tr>
          ) : shown.length === 0 ? (
            <tr>
              <td colSpan={7} className="zk-muted" data-testid="apikeys-filter-empty">
                {t("apikeys_filter_empty")}
              </td>
            </tr>
          ) : (
            shown.map((row) => <KeyTableRow key={row.id} row={row} texts={texts} />)
          )}
        </tbody>
      </table>

      {missing.length > 0 ? (
        <section className="zk-apikeys-missing" data-testid="apikeys-missing">
          <p>{t("apikeys_missing_hint")}</p>
          {missing.map((row) =>
            row.provider === "anthropic" || row.provider === "openai" ? (
              <code key={row.id} className="zk-selectable" data-testid={`apikeys-missing-${row.provider}`}>
                {ADMIN_KEY_COMMANDS[row.provider]}
              </code>
            ) : null,
          )}
        </section>
      ) : null}

      <p className="zk-muted">{t("apikeys_footer")}</p>
    </div>
  );
}
