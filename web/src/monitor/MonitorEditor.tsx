"use client";

import { useState, type ReactNode } from "react";
import { useI18n } from "@/i18n/useI18n";
import { Switch } from "@/ui/Switch";
import { THRESHOLD_ROWS } from "./config";
import type { PanelConfig, TargetGroup, Targets, WidgetSlot } from "./types";
import { MAX_TARGETS, type FieldErrors } from "./validate";

type Update = (change: (draft: PanelConfig) => void) => void;

interface FieldSpec {
  field: string;
  label: string;
  hint?: string;
}

const GROUP_FIELDS: Record<TargetGroup, FieldSpec[]> = {
  lightsail: [{ field: "name", label: "monitor_f_name" }],
  servers: [
    { field: "label", label: "monitor_f_label" },
    { field: "host", label: "monitor_f_host" },
    { field: "key", label: "monitor_f_key", hint: "monitor_key_hint" },
  ],
  urls: [
    { field: "label", label: "monitor_f_label" },
    { field: "url", label: "monitor_f_url" },
  ],
  supabase: [
    { field: "label", label: "monitor_f_label" },
    { field: "ref", label: "monitor_f_ref" },
  ],
  tls: [{ field: "host", label: "monitor_f_host" }],
};

const EMPTY_ROW: { [G in TargetGroup]: () => Targets[G][number] } = {
  lightsail: () => ({ name: "" }),
  servers: () => ({ label: "", host: "", key: null }),
  urls: () => ({ label: "", url: "" }),
  supabase: () => ({ label: "", ref: "" }),
  tls: () => ({ host: "" }),
};

function FieldError({ errors, path }: { errors: FieldErrors; path: string }) {
  const { tf } = useI18n();
  const error = errors[path];
  if (!error) return null;
  return (
    <span className="zk-error-text" role="alert" data-testid={`monitor-err-${path}`}>
      {tf(error.key, error.values ?? {})}
    </span>
  );
}

function Section({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <fieldset className="zk-mon-edit-section">
      <legend>{title}</legend>
      {hint ? <p className="zk-muted">{hint}</p> : null}
      {children}
    </fieldset>
  );
}

function moved(list: WidgetSlot[], from: number, before: number): WidgetSlot[] {
  const out = [...list];
  const [row] = out.splice(from, 1);
  out.splice(before > from ? before - 1 : before, 0, row);
  return out;
}

/** The editor of the working copy: layout, targets, thresholds, clean-up and alerts. */
export function MonitorEditor({ draft, update, errors, defaultsAvailable, onLoadDefaults }: { draft: PanelConfig; update: Update; errors: FieldErrors; defaultsAvailable: boolean; onLoadDefaults: () => void }) {
  const { t, tf } = useI18n();
  const [dragging, setDragging] = useState<number | null>(null);
  const last = draft.widgets.length - 1;

  return (
    <div className="zk-mon-editor" data-testid="monitor-editor">
      {defaultsAvailable ? (
        <p className="zk-mon-line">
          <span>{t("monitor_defaults_note")}</span>
          <button type="button" data-testid="monitor-defaults-load" onClick={onLoadDefaults}>
            {t("monitor_defaults_load")}
          </button>
        </p>
      ) : null}

      <Section title={t("monitor_layout")}>
        <ol className="zk-mon-layout">
          {draft.widgets.map((w, i) => (
            <li
              key={w.id}
              draggable
              data-testid={`monitor-layout-${w.id}`}
              onDragStart={() => setDragging(i)}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                if (dragging !== null && dragging !== i) update((d) => void (d.widgets = moved(d.widgets, dragging, i)));
                setDragging(null);
              }}
            >
              <span>
                <strong>{t(`monitor_w_${w.id}`)}</strong> <span className="zk-muted">{t(`monitor_wh_${w.id}`)}</span>
              </span>
              <select aria-label={t(`monitor_w_${w.id}`)} value={w.size} onChange={(e) => update((d) => void (d.widgets[i].size = e.target.value === "2" ? 2 : 1))}>
                <option value={1}>{tf("monitor_size", { n: 1 })}</option>
                <option value={2}>{tf("monitor_size", { n: 2 })}</option>
              </select>
              <button type="button" aria-label={t("monitor_up")} disabled={i === 0} onClick={() => update((d) => void (d.widgets = moved(d.widgets, i, i - 1)))}>
                ↑
              </button>
              <button type="button" aria-label={t("monitor_down")} disabled={i === last} onClick={() => update((d) => void (d.widgets = moved(d.widgets, i, i + 2)))}>
                ↓
              </button>
              <Switch checked={!w.hidden} label={`${t("monitor_show")}: ${t(`monitor_w_${w.id}`)}`} onChange={(on) => update((d) => void (d.widgets[i].hidden = !on))} testId={`monitor-show-${w.id}`} />
            </li>
          ))}
        </ol>
      </Section>

      <Section title={t("monitor_targets")} hint={t("monitor_targets_hint")}>
        {(Object.keys(GROUP_FIELDS) as TargetGroup[]).map((group) => {
          const rows = draft.targets[group] as Array<Record<string, string | null>>;
          return (
            <div key={group} className="zk-mon-target-group" data-testid={`monitor-group-${group}`}>
              <h4>{t(`monitor_tg_${group}`)}</h4>
              {rows.map((row, i) => (
                <div key={i} className="zk-mon-target-row">
                  {GROUP_FIELDS[group].map((spec) => {
                    const path = `${group}.${i}.${spec.field}`;
                    return (
                      <label key={spec.field} className="zk-mon-field">
                        <span>{t(spec.label)}</span>
                        <input
                          value={row[spec.field] ?? ""}
                          aria-invalid={errors[path] ? true : undefined}
                          data-testid={`monitor-field-${path}`}
                          title={spec.hint ? t(spec.hint) : undefined}
                          onChange={(e) => {
                            const value = e.target.value;
                            update((d) => void ((d.targets[group] as Array<Record<string, string | null>>)[i][spec.field] = value));
                          }}
                        />
                        <FieldError errors={errors} path={path} />
                      </label>
                    );
                  })}
                  <button type="button" data-testid={`monitor-remove-${group}-${i}`} onClick={() => update((d) => void (d.targets[group] as unknown[]).splice(i, 1))}>
                    {t("monitor_remove_row")}
                  </button>
                </div>
              ))}
              {group === "servers" ? <p className="zk-muted">{t("monitor_key_hint")}</p> : null}
              <FieldError errors={errors} path={`${group}.count`} />
              <button
                type="button"
                data-testid={`monitor-add-${group}`}
                disabled={rows.length >= MAX_TARGETS}
                onClick={() => update((d) => void (d.targets[group] as unknown[]).push(EMPTY_ROW[group]()))}
              >
                {t("monitor_add_row")}
              </button>
            </div>
          );
        })}
      </Section>

      <Section title={t("monitor_thresholds")} hint={t("monitor_thresholds_note")}>
        <div className="zk-mon-thresholds">
          {THRESHOLD_ROWS.map((row) => {
            const value = draft.thresholds[row.key];
            const path = `thresholds.${row.key}`;
            return (
              <label key={row.key} className="zk-mon-field">
                <span>
                  {t(row.label)} ({t(row.unit)})
                </span>
                <input
                  type="number"
                  min={row.min}
                  max={row.max}
                  value={typeof value === "number" && Number.isFinite(value) ? value : ""}
                  aria-invalid={errors[path] ? true : undefined}
                  data-testid={`monitor-field-${path}`}
                  onChange={(e) => {
                    const text = e.target.value;
                    update((d) => void (d.thresholds[row.key] = text.trim() === "" ? NaN : Number(text)));
                  }}
                />
                <FieldError errors={errors} path={path} />
              </label>
            );
          })}
        </div>
      </Section>

      <Section title={t("monitor_mem_section")}>
        <label className="zk-mon-line">
          <Switch checked={draft.orphanCleanup} label={t("monitor_orphan")} onChange={(on) => update((d) => void (d.orphanCleanup = on))} testId="monitor-orphan" />
          <span>{t("monitor_orphan")}</span>
        </label>
      </Section>

      <Section title={t("monitor_checks")}>
        <label className="zk-mon-line">
          <Switch checked={draft.enabled} label={t("monitor_enabled")} onChange={(on) => update((d) => void (d.enabled = on))} testId="monitor-enabled" />
          <span>{t("monitor_enabled")}</span>
        </label>
        <label className="zk-mon-line">
          <Switch checked={draft.alerts.enabled} label={t("monitor_alerts")} onChange={(on) => update((d) => void (d.alerts.enabled = on))} testId="monitor-alerts" />
          <span>{t("monitor_alerts")}</span>
        </label>
        <p className="zk-muted">{t("monitor_alerts_hint")}</p>
        <ul className="zk-mon-list">
          {draft.widgets.map((w) => (
            <li key={w.id} className="zk-mon-line">
              <Switch
                checked={draft.alerts.items[w.id]}
                disabled={!draft.alerts.enabled}
                label={t(`monitor_w_${w.id}`)}
                onChange={(on) => update((d) => void (d.alerts.items[w.id] = on))}
                testId={`monitor-alert-${w.id}`}
              />
              <span>{t(`monitor_w_${w.id}`)}</span>
            </li>
          ))}
        </ul>
      </Section>
    </div>
  );
}
