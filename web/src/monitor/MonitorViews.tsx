"use client";

import { useEffect, useRef, useState } from "react";
import { useI18n } from "@/i18n/useI18n";
import { LevelBadge } from "./cardParts";
import { ServiceCard, WidgetCard } from "./Cards";
import type { GroupToggles } from "./ContainersContent";
import type { ViewMode } from "./config";
import { formatClock } from "./format";
import type { ServiceGroup } from "./grouping";
import { Overview } from "./Overview";
import { levelCounts } from "./overview";
import { COUNT_ORDER } from "./records";
import type { Level, PanelConfig, Snapshot, WidgetSlot } from "./types";
import { LoadingButton } from "@/ui/LoadingButton";

/** The counts by level, the snapshot's time, and the panel's actions (edit and refresh, or cancel and save). */
export function MonitorToolbar(props: {
  snapshot: Snapshot | null;
  counts: Record<Level, number>;
  snapshotFailed: boolean;
  editing: boolean;
  saving: boolean;
  refreshing: boolean;
  onCancel: () => void;
  onSave: () => void;
  onRefresh: () => void;
  onEdit: () => void;
}) {
  const { snapshot, counts, snapshotFailed, editing, saving, refreshing, onCancel, onSave, onRefresh, onEdit } = props;
  const { t, tf } = useI18n();
  return (
    <div className="zk-mon-toolbar">
      <span className="zk-mon-counts" data-testid="monitor-counts">
        {COUNT_ORDER.filter((l) => counts[l] > 0).map((l) => (
          <span key={l} data-level={l}>
            <LevelBadge level={l} /> {counts[l]}
          </span>
        ))}
        {snapshot?.configured ? <span className="zk-muted">{tf("monitor_updated", { time: formatClock(snapshot.generatedAt) })}</span> : null}
        {snapshotFailed ? (
          <span className="zk-warn" data-testid="monitor-snapshot-failed">
            {t("monitor_snapshot_failed")}
          </span>
        ) : null}
      </span>
      {editing ? (
        <span className="zk-mon-actions">
          <button type="button" data-testid="monitor-cancel" onClick={onCancel}>
            {t("monitor_cancel")}
          </button>
          <LoadingButton className="zk-primary" loading={saving} data-testid="monitor-save" onClick={onSave}>
            {t("monitor_save")}
          </LoadingButton>
        </span>
      ) : (
        <span className="zk-mon-actions">
          <LoadingButton loading={refreshing} data-testid="monitor-refresh" onClick={onRefresh}>
            {t("monitor_refresh")}
          </LoadingButton>
          <button type="button" data-testid="monitor-edit" onClick={onEdit}>
            {t("monitor_edit")}
          </button>
        </span>
      )}
    </div>
  );
}

/** The overview, the view tabs and the cards, by service or by widget; a tile of the overview scrolls to its service. */
export function MonitorCards(props: {
  config: PanelConfig;
  snapshot: Snapshot | null;
  groups: ServiceGroup[];
  visible: WidgetSlot[];
  view: ViewMode;
  shownView: ViewMode;
  chooseView: (mode: ViewMode) => void;
  toggles: GroupToggles;
  onAddTargets: () => void;
}) {
  const { config, snapshot, groups, visible, view, shownView, chooseView, toggles, onAddTargets } = props;
  const { t } = useI18n();
  const cards = useRef(new Map<string, HTMLElement>());
  const [scrollTo, setScrollTo] = useState<string | null>(null);

  useEffect(() => {
    if (!scrollTo) return;
    const el = cards.current.get(scrollTo);
    if (el) {
      const reduce = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
      el.scrollIntoView?.({ behavior: reduce ? "auto" : "smooth", block: "start" });
    }
    setScrollTo(null);
  }, [scrollTo]);

  return (
    <>
      {snapshot?.configured ? (
        <Overview
          config={config}
          snapshot={snapshot}
          counts={levelCounts(config, snapshot)}
          groups={groups}
          onTile={(key) => {
            chooseView("service");
            setScrollTo(key);
          }}
        />
      ) : null}
      <div className="zk-mon-tabs" role="tablist">
        {(["service", "widget"] as const).map((mode) => (
          <button key={mode} type="button" role="tab" aria-selected={view === mode} data-testid={`monitor-view-${mode}`} onClick={() => chooseView(mode)}>
            {t(`monitor_view_${mode}`)}
          </button>
        ))}
      </div>
      <div className="zk-mon-grid" data-testid="monitor-cards" data-view={shownView}>
        {shownView === "service"
          ? groups.map((g) => (
              <ServiceCard
                key={g.key}
                group={g}
                toggles={toggles}
                cardRef={(el) => {
                  if (el) cards.current.set(g.key, el);
                  else cards.current.delete(g.key);
                }}
              />
            ))
          : visible.map((w) => <WidgetCard key={w.id} id={w.id} size={w.size} widget={snapshot?.widgets.find((x) => x.id === w.id)} toggles={toggles} onAddTargets={onAddTargets} />)}
      </div>
    </>
  );
}
