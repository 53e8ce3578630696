"use client";

import { formatUsd } from "./apiCostUi";
import { KEY_LEVEL_COLORS, detailText, formatDay, formatSeen, formatWhole, keyLevel, providerLabel, stateLabelKey, type Texts } from "./keysUi";
import type { KeyRow } from "./types";

const KIND: Record<string, string> = {
  "anthropic-admin": "apikeys_kind_admin",
  "openai-admin": "apikeys_kind_admin",
  "anthropic-api": "apikeys_kind_service",
  "openai-api": "apikeys_kind_service",
};

const finite = (x: unknown): x is number => typeof x === "number" && Number.isFinite(x);

/** One key of the table: names, users, owner, the check's verdict and what is left. */
export function KeyTableRow({ row, texts }: { row: KeyRow; texts: Texts }) {
  const { t, tf } = texts;
  const level = keyLevel(row);
  const color = KEY_LEVEL_COLORS[level];
  const quotaStyle = level === "ok" ? undefined : { color };
  return (
    <tr data-testid={`apikeys-row-${row.id}`} data-level={level}>
      <td>{providerLabel(row.provider)}</td>
      <td>
        <code>{row.id}</code>
        {KIND[row.service] ? <div className="zk-muted">{t(KIND[row.service])}</div> : null}
      </td>
      <td className="zk-apikeys-users">{row.usedBy.length > 0 ? row.usedBy.join(", ") : <span className="zk-muted">{t("apikeys_service_unmapped")}</span>}</td>
      <td>
        <OwnerCell row={row} texts={texts} />
      </td>
      <td>
        <span style={{ color }} data-testid="apikeys-state">
          <span className="zk-apikeys-dot" style={{ background: color }} aria-hidden="true" /> {t(stateLabelKey(row.state))}
          {row.plan ? ` · ${row.plan}` : ""}
        </span>
        <div className="zk-muted" data-testid="apikeys-detail">
          {detailText(row.detail, texts)}
        </div>
      </td>
      <td data-testid="apikeys-remaining">
        {row.remaining ? (
          <>
            <span style={quotaStyle}>
              {tf("apikeys_left", { pct: finite(row.remaining.leftPct) ? Math.round(row.remaining.leftPct) : "—" })} ·{" "}
              {formatWhole(row.remaining.used)} / {formatWhole(row.remaining.limit)}
            </span>
            <span className="zk-apicost-bar">
              <span
                style={{
                  width: `${Math.max(0, Math.min(100, finite(row.remaining.leftPct) ? row.remaining.leftPct : 0))}%`,
                  background: color,
                }}
              />
            </span>
            {finite(row.remaining.resetsAt) ? <div className="zk-muted">{tf("apikeys_reset", { date: formatDay(row.remaining.resetsAt) })}</div> : null}
          </>
        ) : row.balance ? (
          <>
            <span style={quotaStyle}>{tf("apikeys_m_balance", { amount: formatWhole(row.balance.amount) })}</span>
            {finite(row.balance.resetsAt) ? <div className="zk-muted">{tf("apikeys_reset", { date: formatDay(row.balance.resetsAt) })}</div> : null}
          </>
        ) : finite(row.expiresAt) ? (
          tf("apikeys_m_cf_expires", { date: formatDay(row.expiresAt) })
        ) : finite(row.spendUsd) ? (
          tf("apikeys_spend", { amount: formatUsd(row.spendUsd) })
        ) : (
          <span className="zk-muted">{t("apikeys_remaining_none")}</span>
        )}
      </td>
      <td>{formatSeen(row.checkedAt)}</td>
    </tr>
  );
}

function OwnerCell({ row, texts }: { row: KeyRow; texts: Texts }) {
  const { t, tf } = texts;
  return (
    <>
      {row.owner ? (
        <>
          <span>{row.owner}</span>
          {row.verifiedOwner ? <div className="zk-muted">{tf("apikeys_verified", { name: row.verifiedOwner })}</div> : null}
        </>
      ) : row.verifiedOwner ? (
        <span>{row.verifiedOwner}</span>
      ) : (
        <span className="zk-muted">{t("apikeys_owner_unknown")}</span>
      )}
      {row.note ? <div className="zk-warn">{row.note}</div> : null}
    </>
  );
}
