"use client";

import { useCallback, useEffect, useState } from "react";
import { apiFetch } from "@/auth/apiFetch";
import { getToken } from "@/session/token";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { registerUnsavedGuard } from "@/ui/unsavedGuard";
import {
  CLAUDE_REFUSED_EFFORTS,
  EFFORTS,
  PROFILE_AGENTS,
  fixDefaults,
  profilesBody,
  readProfiles,
  recordProblems,
  type AgentProfile,
  type ProfileAgent,
  type ProfileRecord,
} from "./agentProfiles";

const AGENT_NAMES: Record<ProfileAgent, string> = { claude: "Claude Code", codex: "Codex", gemini: "Gemini", agy: "Antigravity" };
export const AGENT_MODELS_PATH = "/config/agent-models";

type Load = { kind: "loading" } | { kind: "signed-out" } | { kind: "failed"; text: string } | { kind: "ready" };

/** The agents' model profiles, kept by the hosted service: edit, then save all at once. */
export function AgentProfileSettings() {
  const { t } = useI18n();
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [record, setRecord] = useState<ProfileRecord | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [note, setNote] = useState<{ kind: "ok" | "error"; text: string } | null>(null);

  const fetchRecord = useCallback(async () => {
    if (getToken() === null) {
      setLoad({ kind: "signed-out" });
      return;
    }
    setLoad({ kind: "loading" });
    try {
      setRecord(readProfiles(await apiFetch(AGENT_MODELS_PATH)));
      setDirty(false);
      setLoad({ kind: "ready" });
    } catch (error) {
      setLoad({ kind: "failed", text: `${t("prof_load_failed")} ${errorText(error)}` });
    }
  }, [t]);

  useEffect(() => {
    void fetchRecord();
  }, [fetchRecord]);

  useEffect(() => {
    if (!dirty) return;
    return registerUnsavedGuard({ scope: "settings", key: "agent-profiles", confirm: () => window.confirm(t("prof_unsaved")) });
  }, [dirty, t]);

  const edit = (change: (r: ProfileRecord) => ProfileRecord) => {
    setRecord((r) => (r ? fixDefaults(change(r)) : r));
    setDirty(true);
    setNote(null);
  };
  const editRow = (agent: ProfileAgent, index: number, patch: Partial<AgentProfile>) =>
    edit((r) => {
      const rows = r.profiles[agent].map((p, i) => (i === index ? { ...p, ...patch } : p));
      const old = r.profiles[agent][index];
      // A renamed default stays the default.
      const defaults = patch.name !== undefined && r.defaults[agent] === old.name ? { ...r.defaults, [agent]: patch.name } : r.defaults;
      return { ...r, profiles: { ...r.profiles, [agent]: rows }, defaults };
    });

  const save = async () => {
    if (!record || saving) return;
    setSaving(true);
    setNote(null);
    try {
      const answer = await apiFetch(AGENT_MODELS_PATH, { method: "PUT", body: profilesBody(record) });
      // The service may answer the stored record (with its new version); keep ours otherwise.
      if (answer && typeof answer === "object" && "profiles" in answer) setRecord(readProfiles(answer));
      setDirty(false);
      setNote({ kind: "ok", text: t("prof_saved") });
    } catch (error) {
      setNote({ kind: "error", text: `${t("prof_save_failed")} ${errorText(error)}` });
    } finally {
      setSaving(false);
    }
  };

  if (load.kind === "loading") return <p className="zk-muted" data-testid="settings-view-agents">{t("prof_loading")}</p>;
  if (load.kind === "signed-out") return <p className="zk-muted" data-testid="settings-view-agents">{t("prof_sign_in")}</p>;
  if (load.kind === "failed" || !record)
    return (
      <div data-testid="settings-view-agents">
        <p role="alert" className="zk-error">{load.kind === "failed" ? load.text : ""}</p>
        <button type="button" onClick={() => void fetchRecord()}>
          {t("prof_retry")}
        </button>
      </div>
    );

  const problems = recordProblems(record);
  return (
    <div data-testid="settings-view-agents">
      {PROFILE_AGENTS.map((agent) => (
        <fieldset key={agent} data-agent={agent} className="zk-profile-agent">
          <legend>{AGENT_NAMES[agent]}</legend>
          {record.profiles[agent].map((p, i) => {
            const problem = problems.get(`${agent}:${i}`);
            const efforts = EFFORTS.filter((e) => agent !== "claude" || !CLAUDE_REFUSED_EFFORTS.has(e) || e === p.effort);
            return (
              <div key={i} className="zk-profile-row" data-testid={`profile-${agent}-${i}`}>
                <input aria-label={`${AGENT_NAMES[agent]} ${t("prof_name")} ${i + 1}`} value={p.name} maxLength={60} onChange={(e) => editRow(agent, i, { name: e.target.value })} />
                <input
                  aria-label={`${AGENT_NAMES[agent]} ${t("prof_model")} ${i + 1}`}
                  value={p.model}
                  placeholder={t("prof_model")}
                  maxLength={80}
                  onChange={(e) => editRow(agent, i, { model: e.target.value.trim() })}
                />
                <select aria-label={`${AGENT_NAMES[agent]} ${t("prof_effort")} ${i + 1}`} value={p.effort} onChange={(e) => editRow(agent, i, { effort: e.target.value })}>
                  <option value="">{t("prof_effort_none")}</option>
                  {efforts.map((e) => (
                    <option key={e} value={e}>
                      {e}
                    </option>
                  ))}
                </select>
                <label>
                  <input
                    type="radio"
                    name={`default-${agent}`}
                    checked={record.defaults[agent] === p.name && p.name !== ""}
                    onChange={() => edit((r) => ({ ...r, defaults: { ...r.defaults, [agent]: p.name } }))}
                  />
                  {t("prof_default")}
                </label>
                <button
                  type="button"
                  onClick={() => edit((r) => ({ ...r, profiles: { ...r.profiles, [agent]: r.profiles[agent].filter((_, j) => j !== i) } }))}
                >
                  {t("prof_remove")}
                </button>
                {problem ? (
                  <span role="alert" className="zk-error">
                    {t(problem)}
                  </span>
                ) : null}
              </div>
            );
          })}
          <button
            type="button"
            data-testid={`profile-add-${agent}`}
            onClick={() =>
              edit((r) => ({
                ...r,
                profiles: { ...r.profiles, [agent]: [...r.profiles[agent], { name: freeName(r.profiles[agent]), model: "", effort: "" }] },
              }))
            }
          >
            {t("prof_add")}
          </button>
        </fieldset>
      ))}
      <div className="zk-actions">
        <button type="button" data-testid="profiles-save" disabled={!dirty || saving || problems.size > 0} onClick={() => void save()}>
          {saving ? t("prof_saving") : t("prof_save")}
        </button>
        {note ? (
          <span role={note.kind === "error" ? "alert" : "status"} data-testid="profiles-note" className={note.kind === "error" ? "zk-error" : "zk-muted"}>
            {note.text}
          </span>
        ) : null}
      </div>
    </div>
  );
}

function freeName(rows: readonly AgentProfile[]): string {
  for (let n = rows.length + 1; ; n += 1) {
    const name = `profile-${n}`;
    if (!rows.some((p) => p.name === name)) return name;
  }
}
