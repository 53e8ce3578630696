"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { showToast } from "@/ui/toasts";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { LoadingButton } from "@/ui/LoadingButton";
import { Skeleton } from "@/ui/Skeleton";
import { useUnsavedGuard } from "@/ui/useUnsavedGuard";
import { monitorApi, type MonitorSource } from "./api";
import { LevelBadge, ServiceCard, useGroupToggles, WidgetCard } from "./Cards";
import { cleanConfig, copyConfig, hasTargets, mergeDefaults, readViewMode, storeViewMode, type ViewMode } from "./config";
import { formatClock } from "./format";
import { serviceGroups } from "./grouping";
import { MonitorEditor } from "./MonitorEditor";
import { Overview } from "./Overview";
import { levelCounts, widgetCounts } from "./overview";
import { COUNT_ORDER } from "./records";
import type { PanelConfig, Snapshot } from "./types";
import { refusedPathError, validateConfig, type FieldErrors } from "./validate";

export const POLL_MS = 60_000;

export interface MonitorPanelProps {
  source?: MonitorSource;
  allowBrowser?: boolean;
  startInEdit?: boolean;
}

const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

/** The monitor's screen in the settings dialog: the state of every watched service, and the editor of what is watched. */
export function MonitorPanel({ source = monitorApi, allowBrowser = false, startInEdit = false }: MonitorPanelProps) {
  const { t } = useI18n();
  const desktop = isDesktopShell();
  if (!desktop && !allowBrowser) {
    return (
      <div className="zk-mon-panel" data-testid="monitor-desktop-only">
        <p>
          <strong>{t("monitor_desktop_only")}</strong>
        </p>
        <p className="zk-muted">{t("monitor_desktop_only_hint")}</p>
      </div>
    );
  }
  return <PanelBody source={source} startInEdit={startInEdit} />;
}

function PanelBody({ source, startInEdit }: { source: MonitorSource; startInEdit: boolean }) {
  const { t, tf } = useI18n();
  const [phase, setPhase] = useState<"loading" | "error" | "ready">("loading");
  const [loadError, setLoadError] = useState<unknown>(null);
  const [config, setConfig] = useState<PanelConfig | null>(null);
  const [draft, setDraft] = useState<PanelConfig | null>(null);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [message, setMessage] = useState<string | null>(null);
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [snapshotFailed, setSnapshotFailed] = useState(false);
  const [defaults, setDefaults] = useState<PanelConfig | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [view, setView] = useState<ViewMode>(() => readViewMode());
  const toggles = useGroupToggles();
  const alive = useRef(true);
  const savingRef = useRef(false);
  const editedOnce = useRef(false);
  const cards = useRef(new Map<string, HTMLElement>());
  const [scrollTo, setScrollTo] = useState<string | null>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const takeSnapshot = useCallback(
    async (force: boolean) => {
      let snap: Snapshot | null = null;
      try {
        snap = await source.snapshot(force);
      } catch {
        snap = null;
      }
      if (!alive.current) return;
      if (snap) setSnapshot(snap);
      setSnapshotFailed(snap === null);
    },
    [source],
  );

  const load = useCallback(async () => {
    setPhase("loading");
    setLoadError(null);
    let loaded: PanelConfig;
    try {
      loaded = (await source.fetchConfig()).config;
    } catch (error) {
      if (!alive.current) return;
      setLoadError(error);
      setPhase("error");
      return;
    }
    if (!alive.current) return;
    setConfig(loaded);
    await source.apply(loaded).catch(() => undefined);
    await takeSnapshot(false);
    if (!alive.current) return;
    setPhase("ready");
    const offered = await source.defaults().catch(() => null);
    if (alive.current) setDefaults(offered);
  }, [source, takeSnapshot]);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (phase !== "ready") return;
    const timer = setInterval(() => {
      if (!hidden()) void takeSnapshot(false);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [phase, takeSnapshot]);

  useEffect(() => {
    if (phase === "ready" && startInEdit && !editedOnce.current && config) {
      editedOnce.current = true;
      setDraft(copyConfig(config));
    }
  }, [phase, startInEdit, config]);

  const dirty = draft !== null && config !== null && JSON.stringify(draft) !== JSON.stringify(config);
  const closeEditor = useCallback(() => {
    setDraft(null);
    setErrors({});
    setMessage(null);
  }, []);
  const guard = useUnsavedGuard(dirty, "settings", closeEditor);

  useEffect(() => {
    if (!scrollTo) return;
    const el = cards.current.get(scrollTo);
    if (el) {
      const reduce = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
      el.scrollIntoView?.({ behavior: reduce ? "auto" : "smooth", block: "start" });
    }
    setScrollTo(null);
  }, [scrollTo]);

  const openEditor = (from?: PanelConfig) => {
    if (!config) return;
    setErrors({});
    setMessage(null);
    setDraft(copyConfig(from ?? config));
  };

  const refresh = async () => {
    setRefreshing(true);
    await takeSnapshot(true);
    if (alive.current) setRefreshing(false);
  };

  const save = async () => {
    if (savingRef.current || !draft || !config) return;
    const cleaned = cleanConfig(draft);
    const found = validateConfig(cleaned);
    if (Object.keys(found).length > 0) {
      setDraft(cleaned);
      setErrors(found);
      setMessage("monitor_invalid");
      return;
    }
    const previous = config;
    savingRef.current = true;
    setSaving(true);
    try {
      const saved = await source.saveConfig(cleaned);
      const applied = await source.apply(saved);
      if (!applied.ok) {
        await source.saveConfig(previous).catch(() => undefined);
        await source.apply(previous).catch(() => undefined);
        if (!alive.current) return;
        setDraft(cleaned);
        setErrors({ [applied.path]: refusedPathError(applied.path) });
        setMessage("monitor_refused");
        return;
      }
      if (!alive.current) return;
      guard.markSaved();
      setConfig(saved);
      closeEditor();
      showToast({
        message: t("monitor_saved"),
        actionLabel: t("monitor_undo"),
        dedupeKey: "monitor-saved",
        undo: async () => {
          await source.saveConfig(previous);
          await source.apply(previous);
          if (alive.current) setConfig(previous);
          await takeSnapshot(true);
        },
      });
      void takeSnapshot(true);
    } catch {
      if (alive.current) setMessage("monitor_save_failed");
    } finally {
      savingRef.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const cancel = async () => {
    if (await guard.requestLeave()) closeEditor();
  };

  if (phase === "loading") return <Skeleton lines={3} label={t("monitor_loading")} testId="monitor-loading" />;
  if (phase === "error" || !config) return <ErrorNotice message={t("monitor_load_failed")} error={loadError} onRetry={() => void load()} retryLabel={t("monitor_retry")} testId="monitor-load-error" />;

  const counts = widgetCounts(config, snapshot);
  const groups = serviceGroups(config, snapshot);
  const visible = config.widgets.filter((w) => !w.hidden);
  const shownView: ViewMode = view === "service" && groups.length > 0 ? "service" : "widget";
  const chooseView = (mode: ViewMode) => {
    setView(mode);
    storeViewMode(mode);
  };

  return (
    <div className="zk-mon-panel" data-testid="monitor-panel">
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
        {draft ? (
          <span className="zk-mon-actions">
            <button type="button" data-testid="monitor-cancel" onClick={() => void cancel()}>
              {t("monitor_cancel")}
            </button>
            <LoadingButton className="zk-primary" loading={saving} data-testid="monitor-save" onClick={() => void save()}>
              {t("monitor_save")}
            </LoadingButton>
          </span>
        ) : (
          <span className="zk-mon-actions">
            <LoadingButton loading={refreshing} data-testid="monitor-refresh" onClick={() => void refresh()}>
              {t("monitor_refresh")}
            </LoadingButton>
            <button type="button" data-testid="monitor-edit" onClick={() => openEditor()}>
              {t("monitor_edit")}
            </button>
          </span>
        )}
      </div>
      {message ? (
        <p className="zk-error-text" role="alert" data-testid="monitor-message">
          {t(message)}
        </p>
      ) : null}
      {draft ? (
        <MonitorEditor
          draft={draft}
          update={(change) =>
            setDraft((d) => {
              if (!d) return d;
              const next = copyConfig(d);
              // Emptied number fields are NaN, which a JSON copy would turn into null.
              for (const key of Object.keys(d.thresholds) as Array<keyof typeof d.thresholds>) next.thresholds[key] = d.thresholds[key];
              change(next);
              return next;
            })
          }
          errors={errors}
          defaultsAvailable={defaults !== null}
          onLoadDefaults={() => defaults && setDraft((d) => (d ? mergeDefaults(d, defaults) : d))}
        />
      ) : !hasTargets(config) ? (
        <div className="zk-mon-empty" data-testid="monitor-empty">
          <strong>{t("monitor_empty_title")}</strong>
          <p className="zk-muted">{t("monitor_empty_body")}</p>
          <button type="button" onClick={() => openEditor()}>
            {t("monitor_add_targets")}
          </button>
          {defaults ? (
            <button type="button" onClick={() => openEditor(mergeDefaults(config, defaults))}>
              {t("monitor_defaults_load")}
            </button>
          ) : null}
        </div>
      ) : visible.length === 0 ? (
        <p className="zk-muted" data-testid="monitor-no-widgets">
          {t("monitor_no_widgets")}
        </p>
      ) : (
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
              : visible.map((w) => <WidgetCard key={w.id} id={w.id} size={w.size} widget={snapshot?.widgets.find((x) => x.id === w.id)} toggles={toggles} onAddTargets={() => openEditor()} />)}
          </div>
        </>
      )}
      <p className="zk-muted" style={{ marginTop: 16 }}>
        {t("monitor_read_only")}
      </p>
      {guard.dialog}
    </div>
  );
}
