"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { showToast } from "@/ui/toasts";
import { ErrorNotice } from "@/ui/ErrorNotice";
import { Skeleton } from "@/ui/Skeleton";
import { useUnsavedGuard } from "@/ui/useUnsavedGuard";
import { monitorApi, type MonitorSource } from "./api";
import { useGroupToggles } from "./ContainersContent";
import { cleanConfig, copyConfig, hasTargets, mergeDefaults, readViewMode, storeViewMode, type ViewMode } from "./config";
import { serviceGroups } from "./grouping";
import { MonitorEditor } from "./MonitorEditor";
import { widgetCounts } from "./overview";
import type { PanelConfig } from "./types";
import { MonitorCards, MonitorToolbar } from "./MonitorViews";
import { useMonitorData } from "./useMonitorData";
import { refusedPathError, validateConfig, type FieldErrors } from "./validate";

export interface MonitorPanelProps {
  source?: MonitorSource;
  allowBrowser?: boolean;
  startInEdit?: boolean;
}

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
  const { t } = useI18n();
  const [draft, setDraft] = useState<PanelConfig | null>(null);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [message, setMessage] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [view, setView] = useState<ViewMode>(() => readViewMode());
  const toggles = useGroupToggles();
  const savingRef = useRef(false);
  const editedOnce = useRef(false);

  const { phase, loadError, config, setConfig, snapshot, snapshotFailed, defaults, takeSnapshot, load, alive } = useMonitorData(source);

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
      <MonitorToolbar
        snapshot={snapshot}
        counts={counts}
        snapshotFailed={snapshotFailed}
        editing={draft !== null}
        saving={saving}
        refreshing={refreshing}
        onCancel={() => void cancel()}
        onSave={() => void save()}
        onRefresh={() => void refresh()}
        onEdit={() => openEditor()}
      />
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
        <MonitorCards
          config={config}
          snapshot={snapshot}
          groups={groups}
          visible={visible}
          view={view}
          shownView={shownView}
          chooseView={chooseView}
          toggles={toggles}
          onAddTargets={() => openEditor()}
        />
      )}
      <p className="zk-muted" style={{ marginTop: 16 }}>
        {t("monitor_read_only")}
      </p>
      {guard.dialog}
    </div>
  );
}
