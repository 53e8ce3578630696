"use client";

import { useEffect, useState } from "react";
import { invokeDesktop, invokeDesktopStrict } from "@/bridge/invoke";
import { errorText } from "@/errors/classify";
import { LanguageSwitcher } from "@/i18n/LanguageSwitcher";
import { useI18n } from "@/i18n/useI18n";
import { UI_SCALE_MAX, UI_SCALE_MIN, UI_SCALE_STEP, updatePrefs, useTermPrefs } from "@/terminal/prefs";
import { cliCheckHint } from "./format";
import { Row, Switch } from "./Row";

const MCP_PROVIDERS = ["claude", "codex", "gemini", "agy"] as const;

type McpState = { kind: "checking" } | { kind: "on" } | { kind: "off" } | { kind: "installing"; provider: string } | { kind: "failed"; text: string };

interface Props {
  desktop: boolean;
  onReplayTour?: () => void;
  onResetLayout?: () => Promise<void> | void;
  onOpenAbout?: () => void;
}

export function nextUiScale(current: number, direction: 1 | -1): number {
  const next = Math.round((current + direction * UI_SCALE_STEP) * 100) / 100;
  return Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, next));
}

export function GeneralSection({ desktop, onReplayTour, onResetLayout, onOpenAbout }: Props) {
  const { t } = useI18n();
  const prefs = useTermPrefs();
  const [cliHint, setCliHint] = useState<string | null>(null);
  const [cliChecking, setCliChecking] = useState(false);
  const [mcp, setMcp] = useState<McpState>({ kind: "checking" });

  useEffect(() => {
    if (!desktop) return;
    let gone = false;
    void invokeDesktop("mcp_status").then((answer) => {
      if (!gone) setMcp(answer ? { kind: "on" } : { kind: "off" });
    });
    return () => {
      gone = true;
    };
  }, [desktop]);

  const checkClis = async () => {
    setCliChecking(true);
    try {
      const reply = await invokeDesktopStrict("cli_update_all");
      setCliHint(cliCheckHint(reply ?? [], t));
    } catch (error) {
      setCliHint(`${t("cli_update_failed")} ${errorText(error)}`);
    } finally {
      setCliChecking(false);
    }
  };

  const install = async (provider: string) => {
    if (mcp.kind === "installing") return;
    setMcp({ kind: "installing", provider });
    try {
      const answer = await invokeDesktopStrict("mcp_install", { provider });
      setMcp(answer === null || answer === undefined ? { kind: "failed", text: `${t("mcp_failed")}. ${t("err_hint_unknown")}` } : { kind: "on" });
    } catch (error) {
      setMcp({ kind: "failed", text: `${t("mcp_failed")}. ${errorText(error)}` });
    }
  };

  const mcpStateText =
    mcp.kind === "checking" || mcp.kind === "installing"
      ? t("settings_cli_checking")
      : mcp.kind === "on"
        ? t("mcp_on")
        : mcp.kind === "off"
          ? t("mcp_off")
          : mcp.text;
  const scale = prefs.uiScale;

  return (
    <div data-testid="settings-general">
      <h3>{t("settings_general")}</h3>
      <Row label={t("settings_language")}>
        <LanguageSwitcher />
      </Row>
      <Row label={t("settings_ui_scale")} hint={t("settings_ui_scale_hint")} testId="ui-scale-row">
        <button type="button" aria-label="−" disabled={scale <= UI_SCALE_MIN} onClick={() => updatePrefs({ uiScale: nextUiScale(scale, -1) })}>
          −
        </button>
        <span data-testid="ui-scale-value">{Math.round(scale * 100)}%</span>
        <button type="button" aria-label="+" disabled={scale >= UI_SCALE_MAX} onClick={() => updatePrefs({ uiScale: nextUiScale(scale, 1) })}>
          +
        </button>
        {scale !== 1 ? (
          <button type="button" className="zk-link" onClick={() => updatePrefs({ uiScale: 1 })}>
            {t("settings_reset")}
          </button>
        ) : null}
      </Row>
      {desktop ? (
        <>
          <Row label={t("settings_cli_auto")} hint={t("settings_cli_auto_hint")}>
            <Switch label={t("settings_cli_auto")} checked={prefs.autoUpdateClis} onChange={(v) => updatePrefs({ autoUpdateClis: v })} />
          </Row>
          <Row label={t("settings_cli_check")} hint={cliHint ?? undefined} testId="cli-check-row">
            <button type="button" disabled={cliChecking} onClick={() => void checkClis()}>
              {cliChecking ? t("settings_cli_checking") : t("settings_cli_check_now")}
            </button>
          </Row>
          <Row label={t("mcp_label")} hint={`${t("mcp_hint")} — ${mcpStateText}`} testId="mcp-row">
            {MCP_PROVIDERS.map((provider) => (
              <button
                key={provider}
                type="button"
                aria-busy={mcp.kind === "installing" && mcp.provider === provider}
                onClick={() => void install(provider)}
              >
                {provider} MCP {mcp.kind === "on" ? t("mcp_reinstall") : t("mcp_install")}
              </button>
            ))}
          </Row>
        </>
      ) : null}
      {onReplayTour ? (
        <Row label={t("settings_tour")} hint={t("settings_tour_hint")}>
          <button type="button" onClick={onReplayTour}>
            {t("settings_tour_replay")}
          </button>
        </Row>
      ) : null}
      {onResetLayout ? (
        <Row label={t("settings_reset_layout")} hint={t("safety_layout_hint")}>
          <button type="button" onClick={() => void Promise.resolve(onResetLayout()).catch(() => {})}>
            {t("settings_reset_layout_btn")}
          </button>
        </Row>
      ) : null}
      {desktop && onOpenAbout ? (
        <Row label={t("settings_updates")} hint={t("settings_updates_hint")}>
          <button type="button" onClick={onOpenAbout}>
            {t("settings_check_updates")}
          </button>
        </Row>
      ) : null}
    </div>
  );
}
