"use client";

import { useCallback, useEffect, useState } from "react";
import { apiFetch } from "@/auth/apiFetch";
import { getToken } from "@/auth/token";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { useI18n } from "@/i18n/useI18n";
import { registerUnsavedGuard } from "@/ui/unsavedGuard";
import {
  existingSkill,
  listOf,
  mergeSkills,
  skillSlug,
  targetFile,
  userMessage,
  type McpServerEntry,
  type SkillEntry,
} from "./skills";

interface Lists {
  skills: SkillEntry[];
  local: SkillEntry[];
  servers: McpServerEntry[];
}

/** The skills card: agent skills, MCP servers and a form that registers a skill. */
export function SkillsPanel({ panelId }: { panelId: string }) {
  const { t, tf } = useI18n();
  const [desktop] = useState(() => isDesktopShell());
  const [lists, setLists] = useState<Lists>({ skills: [], local: [], servers: [] });
  const [firstLoad, setFirstLoad] = useState(true);
  const [reloading, setReloading] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [body, setBody] = useState("");
  const [saving, setSaving] = useState(false);
  const [statusLine, setStatusLine] = useState<string | null>(null);
  const [backupPath, setBackupPath] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  const load = useCallback(async () => {
    setReloading(true);
    try {
      const [hosted, local, mcp] = await Promise.all([
        // The hosted list belongs to the service sign-in: a person signed in
        // through the daemon token alone has none, and the local lists show.
        getToken() === null ? null : apiFetch("/skills"),
        invokeDesktop("list_local_skills"),
        invokeDesktop("list_mcp"),
      ]);
      const localSkills = listOf<SkillEntry>(local, "skills");
      setLists({
        skills: mergeSkills(listOf<SkillEntry>(hosted, "skills"), localSkills),
        local: localSkills,
        servers: listOf<McpServerEntry>(mcp, "servers"),
      });
      setLoadFailed(false);
    } catch {
      setLoadFailed(true);
    } finally {
      setReloading(false);
      setFirstLoad(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const dirty = name !== "" || description !== "" || body !== "";
  useEffect(() => {
    if (!dirty) return;
    return registerUnsavedGuard({
      scope: "workspace",
      key: panelId || "skills",
      confirm: () => {
        const ok = window.confirm(t("unsaved_leave_confirm"));
        if (ok) {
          setName("");
          setDescription("");
          setBody("");
        }
        return ok;
      },
    });
  }, [dirty, panelId, t]);

  const slug = skillSlug(name);
  const existing = existingSkill(slug, lists.local);
  const target = targetFile(slug, existing);

  const register = async () => {
    setConfirming(false);
    if (!name.trim()) {
      setStatusLine(t("skill_name_required"));
      return;
    }
    setSaving(true);
    try {
      const payload = JSON.stringify({ name: name.trim(), description: description.trim(), body });
      const reply =
        (((await invokeDesktop("create_skill", { payload })) as { ok?: boolean; error?: string; backup_path?: string } | null)) ?? {
          ok: false,
          error: "invoke_failed",
        };
      if (!reply.ok) throw new Error(`${t("skill_register_error")}: ${reply.error ?? ""}`);
      setStatusLine(t("skill_register_success"));
      setBackupPath(reply.backup_path ?? null);
      setName("");
      setDescription("");
      setBody("");
      void load();
    } catch (error) {
      setStatusLine(`${t("skill_register_error")}. ${userMessage(error)}`);
    } finally {
      setSaving(false);
    }
  };

  const submit = () => {
    if (existing) setConfirming(true);
    else void register();
  };

  return (
    <div className="zk-skills" data-testid="skills-panel">
      <header className="zk-row">
        <strong>{t("skills_and_mcp_title")}</strong>
        {reloading ? <span className="zk-spinner" aria-hidden="true" /> : null}
        {lists.skills.length > 0 ? <span>{lists.skills.length}</span> : null}
        <button type="button" onClick={() => void load()}>
          {t("setup_refresh")}
        </button>
      </header>
      {loadFailed ? (
        <p role="alert">
          {t("skills_load_failed")}{" "}
          <button type="button" onClick={() => void load()}>
            {t("ws_retry")}
          </button>
        </p>
      ) : null}
      <section>
        <h4>{t("skills_section")}</h4>
        {lists.skills.length === 0 ? (
          <p className="zk-muted">
            {desktop ? (
              <>
                {t("skills_empty_title")} — {t("skills_empty_hint")}
              </>
            ) : (
              t("skill_desktop_only")
            )}
          </p>
        ) : (
          <ul data-testid="skill-list">
            {lists.skills.map((s) => (
              <li key={`${s.scope ?? ""}:${s.name}`}>
                <strong>{s.title || s.name}</strong> {s.scope} {s.version ? `v${s.version}` : null}
                <p className="zk-clamp-2">{s.description}</p>
                {(s.tags ?? []).slice(0, 5).map((tag) => (
                  <span key={tag} className="zk-chip">
                    {tag}
                  </span>
                ))}
              </li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h4>{t("mcp_section")}</h4>
        {!desktop ? (
          <p className="zk-muted">{t("mcp_desktop_only")}</p>
        ) : lists.servers.length === 0 ? (
          <p className="zk-muted">{t("mcp_empty")}</p>
        ) : (
          <ul>
            {lists.servers.map((m) => (
              <li key={m.name}>
                {m.name} <span className="zk-chip">{(m.type ?? "").toUpperCase()}</span> <code>{m.command}</code>
              </li>
            ))}
          </ul>
        )}
      </section>
      {desktop ? (
        <section>
          <h4>{t("skill_register_title")}</h4>
          <label>
            {t("skill_name_label")}
            <input value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label>
            {t("skill_desc_label")}
            <input value={description} onChange={(e) => setDescription(e.target.value)} />
          </label>
          <label>
            {t("skill_body_label")}
            <textarea value={body} onChange={(e) => setBody(e.target.value)} />
          </label>
          {slug ? (
            <p data-testid="skill-target">
              {t(existing ? "safety_skill_replace_preview" : "safety_skill_create_preview")} · {target}
            </p>
          ) : null}
          <button
            type="button"
            data-testid="skill-submit"
            disabled={saving || firstLoad || loadFailed || !name.trim()}
            onClick={submit}
          >
            {t("skill_register_submit")}
          </button>
          {statusLine ? <p role="status">{statusLine}</p> : null}
          {backupPath ? <p className="zk-muted">{tf("safety_skill_restore_hint", { path: backupPath })}</p> : null}
          {confirming ? (
            <div className="zk-backdrop">
              <div className="zk-dialog" role="alertdialog" aria-modal="true" data-testid="skill-replace-confirm">
                <h3>{tf("safety_skill_replace", { name: slug })}</h3>
                <p>{t("safety_skill_replace_effect")}</p>
                <code>{target}</code>
                <div className="zk-dialog-actions">
                  <button type="button" onClick={() => void register()}>
                    {tf("safety_skill_replace", { name: slug })}
                  </button>
                  <button type="button" onClick={() => setConfirming(false)}>
                    {t("safety_keep_editing")}
                  </button>
                </div>
              </div>
            </div>
          ) : null}
        </section>
      ) : (
        <p className="zk-muted">{t("skill_desktop_only")}</p>
      )}
    </div>
  );
}
