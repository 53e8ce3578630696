"use client";

import type { ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { codeKey, formatClock } from "./format";
import type { ServiceGroup } from "./grouping";
import type { Level, WidgetId, WidgetOut } from "./types";
import { LevelBadge } from "./cardParts";
import type { GroupToggles } from "./ContainersContent";
import { WidgetContent } from "./WidgetContent";

function Card({ size, title, subtitle, level, children, footer, testId, cardRef }: { size: 1 | 2; title: string; subtitle?: string; level: Level; children: ReactNode; footer?: ReactNode; testId: string; cardRef?: (el: HTMLElement | null) => void }) {
  return (
    <article ref={cardRef} className={`zk-mon-card zk-mon-size-${size}`} data-testid={testId}>
      <header>
        <div>
          <h3>{title}</h3>
          {subtitle ? <p className="zk-muted">{subtitle}</p> : null}
        </div>
        <LevelBadge level={level} />
      </header>
      <div className="zk-mon-card-body">{children}</div>
      {footer ? <footer className="zk-muted">{footer}</footer> : null}
    </article>
  );
}

/** One widget's card. */
export function WidgetCard({ id, size, widget, toggles, onAddTargets }: { id: WidgetId; size: 1 | 2; widget: WidgetOut | undefined; toggles: GroupToggles; onAddTargets: () => void }) {
  const { t, tf } = useI18n();
  let body: ReactNode;
  if (!widget) body = <p className="zk-muted">{t("monitor_collecting")}</p>;
  else if (widget.state === "empty")
    body = (
      <div>
        <p className="zk-muted">{t("monitor_widget_empty")}</p>
        <button type="button" onClick={onAddTargets}>
          {t("monitor_add_targets")}
        </button>
      </div>
    );
  else if (widget.state === "unknown" || widget.state === "error") body = <p>{t(codeKey(widget.code))}</p>;
  else body = <WidgetContent id={id} items={widget.items} toggles={toggles} />;
  return (
    <Card
      size={size}
      title={t(`monitor_w_${id}`)}
      subtitle={t(`monitor_wh_${id}`)}
      level={widget?.level ?? "unknown"}
      testId={`monitor-card-${id}`}
      footer={widget && widget.state !== "empty" ? tf("monitor_updated", { time: formatClock(widget.collectedAt) }) : null}
    >
      {body}
    </Card>
  );
}

/** One service's card: each widget that gave it items, with those items. */
export function ServiceCard({ group, toggles, cardRef }: { group: ServiceGroup; toggles: GroupToggles; cardRef?: (el: HTMLElement | null) => void }) {
  const { t } = useI18n();
  return (
    <Card size={group.name === null ? 2 : 1} title={group.name ?? t("monitor_shared")} level={group.level} testId={`monitor-service-${group.key}`} cardRef={cardRef}>
      {group.sections.length === 0 ? (
        <p className="zk-muted">{t("monitor_service_empty")}</p>
      ) : (
        group.sections.map((s) => (
          <section key={s.widget} className="zk-mon-section">
            <h4>{t(`monitor_w_${s.widget}`)}</h4>
            <WidgetContent id={s.widget} items={s.items} toggles={toggles} />
          </section>
        ))
      )}
    </Card>
  );
}

