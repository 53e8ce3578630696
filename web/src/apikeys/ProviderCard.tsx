"use client";

import { useMemo } from "react";
import { useI18n } from "@/i18n/useI18n";
import { KEY_LEVEL_COLORS, cardMetric, providerLabel, ratioSegments, type ProviderCardModel } from "./keysUi";

/** A provider's keys at a glance: count, a bar of their levels and one figure; pressing filters the table. */
export function ProviderCard({ card, pressed, onPress }: { card: ProviderCardModel; pressed: boolean; onPress: () => void }) {
  const { t, tf } = useI18n();
  const metric = useMemo(() => cardMetric(card, { t, tf }), [card, t, tf]);
  const segments = ratioSegments(card.counts);
  const total = card.rows.length;
  return (
    <button type="button" className="zk-apikeys-card" aria-pressed={pressed} onClick={onPress} data-testid={`apikeys-card-${card.provider}`}>
      <strong>{providerLabel(card.provider)}</strong>
      <span className="zk-muted">{tf("apikeys_card_keys", { n: total })}</span>
      <span className="zk-apikeys-ratio" aria-hidden="true">
        {segments.map((s) => (
          <span key={s.level} style={{ width: `${(s.count / total) * 100}%`, background: KEY_LEVEL_COLORS[s.level] }} />
        ))}
      </span>
      <span style={metric.level === "ok" ? undefined : { color: KEY_LEVEL_COLORS[metric.level] }} data-testid="apikeys-card-metric">
        {metric.text}
      </span>
      {metric.meter !== undefined ? (
        <span className="zk-apicost-bar">
          <span style={{ width: `${metric.meter}%`, background: KEY_LEVEL_COLORS[metric.level] }} />
        </span>
      ) : null}
      {metric.reset ? <span className="zk-muted">{metric.reset}</span> : null}
    </button>
  );
}
