"use client";

import { useCallback, useEffect, useState, type ReactNode } from "react";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { useI18n } from "@/i18n/useI18n";
import { shellQuote } from "@/terminal/shellQuote";
import { profileDisplayName, refreshClaudeProfiles, type ClaudeProfile } from "@/terminal/profiles";
import { Row } from "./Row";

/*
 * The Claude account folders: the signed-in ones (with their aliases), the
 * folders made here that are not signed in yet (alias, sign-in, move to the
 * trash), and a field that makes a new one. Every change asks the back end
 * again, so what is shown is what the files say.
 */

interface AccountDir {
  configDir: string;
  alias: string;
}

type Note = { kind: "ok" | "error"; text: string } | null;

function dirsOf(reply: unknown): AccountDir[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((e): e is AccountDir => !!e && typeof e === "object" && typeof (e as AccountDir).configDir === "string")
    .map((e) => ({ configDir: e.configDir, alias: typeof e.alias === "string" ? e.alias : "" }));
}

/** The command typed into a new tab to sign a folder in: Claude started with that folder. */
export function signInCommand(configDir: string): string {
  return `CLAUDE_CONFIG_DIR=${shellQuote(configDir, "posix")} claude\r`;
}

export function AccountSettings({ onOpenTerminal }: { onOpenTerminal?: (command: string) => void }) {
  const { t, tf } = useI18n();
  const [signedIn, setSignedIn] = useState<ClaudeProfile[] | null>(null);
  const [pending, setPending] = useState<AccountDir[] | null>(null);
  const [name, setName] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [note, setNote] = useState<Note>(null);
  const [asking, setAsking] = useState<string | null>(null);

  const load = useCallback(async () => {
    // Fresh sign-ins show only after the back end drops its cached listing.
    await invokeDesktop("invalidate_account_cache");
    try {
      const [dirs, profiles] = await Promise.all([invokeDesktopStrict("list_account_dirs"), refreshClaudeProfiles()]);
      setPending(dirsOf(dirs));
      setSignedIn(profiles);
    } catch (error) {
      setPending([]);
      setSignedIn([]);
      setNote({ kind: "error", text: `${t("acctset_load_failed")} ${errorText(error)}` });
    }
  }, [t]);

  useEffect(() => {
    void load();
  }, [load]);

  const run = async (key: string, action: () => Promise<string>) => {
    if (busy) return;
    setBusy(key);
    setNote(null);
    try {
      const text = await action();
      setNote({ kind: "ok", text });
      await load();
    } catch (error) {
      setNote({ kind: "error", text: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  const create = () =>
    run("create", async () => {
      const dir = await invokeDesktopStrict("create_account_dir", { name: name.trim() });
      setName("");
      return tf("acctset_created", { dir });
    });
  const saveAlias = (configDir: string, alias: string) =>
    run(`alias:${configDir}`, async () => {
      await invokeDesktopStrict("set_account_alias", { configDir, alias });
      return alias.trim() === "" ? t("acctset_alias_cleared") : t("acctset_alias_saved");
    });
  const remove = (configDir: string) =>
    run(`remove:${configDir}`, async () => {
      setAsking(null);
      const path = await invokeDesktopStrict("remove_account_dir", { configDir });
      return tf("acctset_removed", { path });
    });

  const names = signedIn ?? [];
  return (
    <div data-testid="settings-view-accounts">
      <h3>{t("acctset_title")}</h3>
      <p className="zk-muted">{t("acctset_hint")}</p>
      <Row label={t("acctset_new")} hint={t("acctset_new_hint")}>
        <form
          className="zk-inline-form"
          onSubmit={(e) => {
            e.preventDefault();
            void create();
          }}
        >
          <input
            aria-label={t("acctset_name")}
            data-testid="account-new-name"
            value={name}
            maxLength={40}
            onChange={(e) => setName(e.target.value)}
          />
          <button type="submit" data-testid="account-add" disabled={busy !== null || name.trim() === ""}>
            {busy === "create" ? t("acctset_adding") : t("acctset_add")}
          </button>
        </form>
      </Row>
      {note ? (
        <p role={note.kind === "error" ? "alert" : "status"} data-testid="account-note" className={note.kind === "error" ? "zk-error" : "zk-muted"}>
          {note.text}
        </p>
      ) : null}
      <h4>{t("acctset_signed_in")}</h4>
      {signedIn === null ? (
        <p className="zk-muted">{t("acctset_loading")}</p>
      ) : signedIn.length === 0 ? (
        <p className="zk-muted">{t("acctset_none")}</p>
      ) : (
        <ul className="zk-list" data-testid="accounts-signed-in">
          {signedIn.map((p) => (
            <AccountRow
              key={p.configDir}
              configDir={p.configDir}
              title={profileDisplayName(p.configDir, names)}
              detail={p.label ?? ""}
              alias={p.alias ?? ""}
              busy={busy}
              onSaveAlias={saveAlias}
            />
          ))}
        </ul>
      )}
      <h4>{t("acctset_pending")}</h4>
      {pending === null ? (
        <p className="zk-muted">{t("acctset_loading")}</p>
      ) : pending.length === 0 ? (
        <p className="zk-muted">{t("acctset_none")}</p>
      ) : (
        <ul className="zk-list" data-testid="accounts-pending">
          {pending.map((d) => (
            <AccountRow key={d.configDir} configDir={d.configDir} title={d.alias} detail={d.configDir} alias={d.alias} busy={busy} onSaveAlias={saveAlias}>
              {onOpenTerminal ? (
                <button type="button" disabled={busy !== null} onClick={() => onOpenTerminal(signInCommand(d.configDir))}>
                  {t("acctset_login")}
                </button>
              ) : null}
              {asking === d.configDir ? (
                <span role="group" aria-label={t("acctset_remove")}>
                  <span>{tf("acctset_remove_ask", { name: d.alias })}</span>
                  <button type="button" data-testid="account-remove-confirm" disabled={busy !== null} onClick={() => void remove(d.configDir)}>
                    {t("acctset_remove_confirm")}
                  </button>
                  <button type="button" onClick={() => setAsking(null)}>
                    {t("acctset_cancel")}
                  </button>
                </span>
              ) : (
                <button type="button" data-testid="account-remove" disabled={busy !== null} onClick={() => setAsking(d.configDir)}>
                  {busy === `remove:${d.configDir}` ? t("acctset_loading") : t("acctset_remove")}
                </button>
              )}
            </AccountRow>
          ))}
        </ul>
      )}
      <button type="button" disabled={busy !== null} onClick={() => void load()}>
        {t("acctset_refresh")}
      </button>
    </div>
  );
}

function AccountRow(props: {
  configDir: string;
  title: string;
  detail: string;
  alias: string;
  busy: string | null;
  onSaveAlias?: (configDir: string, alias: string) => void;
  children?: ReactNode;
}) {
  const { t } = useI18n();
  const [alias, setAlias] = useState(props.alias);
  useEffect(() => setAlias(props.alias), [props.alias]);
  return (
    <li data-config-dir={props.configDir}>
      <div>
        <strong>{props.title}</strong> <span className="zk-muted">{props.detail}</span>
      </div>
      {props.onSaveAlias ? (
        <form
          className="zk-inline-form"
          onSubmit={(e) => {
            e.preventDefault();
            props.onSaveAlias?.(props.configDir, alias);
          }}
        >
          <input aria-label={`${t("acctset_alias")} ${props.title}`} data-testid="account-alias" value={alias} maxLength={60} onChange={(e) => setAlias(e.target.value)} />
          <button type="submit" data-testid="account-alias-save" disabled={props.busy !== null || alias === props.alias}>
            {t("acctset_alias_save")}
          </button>
        </form>
      ) : null}
      {props.children}
    </li>
  );
}
