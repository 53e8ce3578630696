"use client";

import { Fragment } from "react";
import { invokeDesktop } from "@/bridge/invoke";
import { useI18n } from "@/i18n/useI18n";
import {
  AUTO_COMPACT_CHOICES,
  FONT_SIZE_DEFAULT,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  FONT_STACKS,
  IDLE_SHRINK_HOUR_CHOICES,
  IDLE_SHRINK_TOKEN_CHOICES,
  THEMES,
  updatePrefs,
  useTermPrefs,
  type TermPrefs,
} from "@/terminal/prefs";
import { followupLine, listItems, readFollowupLog, shortTokens } from "./format";
import { Choice, Row, Switch } from "./Row";

export function TerminalSection() {
  const { t, tf } = useI18n();
  const prefs = useTermPrefs();
  const set = (change: Partial<TermPrefs>) => updatePrefs(change);
  const theme = THEMES[prefs.colorTheme];
  const switches: Array<[keyof TermPrefs, string, string | null]> = [
    ["cursorBlink", "settings_cursor_blink", null],
    ["autoTitle", "settings_auto_title", "settings_auto_title_hint"],
    ["restoreSessions", "settings_restore", "settings_restore_hint"],
    ["autoApplyClaudeUpdate", "set_autoupdate_claude", "set_autoupdate_claude_desc"],
    ["keepAwake", "set_keep_awake", "set_keep_awake_desc"],
    ["autoSwitchAccount", "set_auto_switch_account", "set_auto_switch_account_desc"],
  ];
  const log = prefs.autoFollowupOn ? readFollowupLog(window.localStorage) : [];

  return (
    <div data-testid="settings-terminal">
      <h3>{t("settings_terminal")}</h3>
      <p className="zk-muted">{t("settings_terminal_hint")}</p>
      <Row label={t("settings_font_size")} hint={t("settings_font_size_hint")} testId="font-size-row">
        <button type="button" aria-label="−" disabled={prefs.fontSize <= FONT_SIZE_MIN} onClick={() => set({ fontSize: prefs.fontSize - 1 })}>
          −
        </button>
        <span data-testid="font-size-value">{prefs.fontSize}px</span>
        <button type="button" aria-label="+" disabled={prefs.fontSize >= FONT_SIZE_MAX} onClick={() => set({ fontSize: prefs.fontSize + 1 })}>
          +
        </button>
        {prefs.fontSize !== FONT_SIZE_DEFAULT ? (
          <button type="button" className="zk-link" onClick={() => set({ fontSize: FONT_SIZE_DEFAULT })}>
            {t("settings_reset")}
          </button>
        ) : null}
      </Row>
      <Row label={t("settings_default_view")} hint={t("settings_default_view_hint")}>
        <Choice
          label={t("settings_default_view")}
          value={prefs.defaultView}
          onChange={(v) => set({ defaultView: v })}
          options={[
            { value: "terminal", text: t("settings_view_terminal") },
            { value: "chat", text: t("settings_view_chat") },
          ]}
        />
      </Row>
      <Row label={t("settings_term_theme")} hint={t("settings_term_theme_hint")}>
        <Choice
          label={t("settings_term_theme")}
          value={prefs.colorTheme}
          onChange={(v) => set({ colorTheme: v })}
          options={[
            { value: "soft", text: t("theme_soft") },
            { value: "dim", text: t("theme_dim") },
            { value: "light", text: t("theme_light") },
          ]}
        />
      </Row>
      <Row label={t("settings_font")}>
        <Choice
          label={t("settings_font")}
          value={prefs.font}
          onChange={(v) => set({ font: v })}
          options={[
            { value: "system", text: t("settings_font_system") },
            { value: "sfmono", text: "SF Mono" },
            { value: "menlo", text: "Menlo" },
            { value: "d2coding", text: "D2Coding" },
          ]}
        />
      </Row>
      <pre
        data-testid="terminal-preview"
        style={{
          background: theme.background,
          color: theme.foreground,
          fontFamily: FONT_STACKS[prefs.font],
          fontSize: prefs.fontSize,
          lineHeight: 1.35,
          whiteSpace: "pre",
        }}
      >
        <span style={{ color: theme.green }}>~/projects</span> $ git status{"\n"}
        <span style={{ color: theme.red }}>{"  modified: "}</span>src/app.ts{"\n"}
        <span style={{ color: theme.blue }}>{"> "}</span>안녕하세요, 한글 입력 미리보기 0O1lI
      </pre>
      <Row label={t("settings_start_dir")} hint={t("settings_start_dir_hint")}>
        <input type="text" placeholder="~" value={prefs.startDir} onChange={(e) => set({ startDir: e.target.value })} />
        <button
          type="button"
          onClick={async () => {
            const path = await invokeDesktop("pick_directory");
            if (typeof path === "string" && path) set({ startDir: path });
          }}
        >
          {t("settings_pick")}
        </button>
      </Row>
      {switches.map(([field, label, hint]) => (
        <Row key={field} label={t(label)} hint={hint ? t(hint) : undefined}>
          <Switch label={t(label)} checked={prefs[field] === true} onChange={(v) => set({ [field]: v } as Partial<TermPrefs>)} />
        </Row>
      ))}
      <Row label={t("set_autocompact")} hint={t("set_autocompact_desc")}>
        <Choice
          label={t("set_autocompact")}
          value={prefs.autoCompactAt}
          onChange={(v) => set({ autoCompactAt: v })}
          options={AUTO_COMPACT_CHOICES.map((n) => ({ value: n, text: n === 0 ? t("set_autocompact_off") : `≥ ${shortTokens(n)}` }))}
        />
      </Row>
      <Row label={t("set_autofollowup")} hint={t("set_autofollowup_desc")}>
        <Switch label={t("set_autofollowup")} checked={prefs.autoFollowupOn} onChange={(v) => set({ autoFollowupOn: v })} />
      </Row>
      {prefs.autoFollowupOn ? (
        <div className="zk-settings-block" data-testid="followup-log">
          <p>{t("set_autofollowup_rule")}</p>
          <h4>{t("set_autofollowup_recent")}</h4>
          {log.length === 0 ? <p className="zk-muted">{t("set_autofollowup_none")}</p> : null}
          {log.map((entry, i) => (
            <div key={i}>{followupLine(entry, t)}</div>
          ))}
        </div>
      ) : null}
      <Row label={t("set_idleshrink")} hint={t("set_idleshrink_desc")}>
        <Switch label={t("set_idleshrink")} checked={prefs.idleShrinkOn} onChange={(v) => set({ idleShrinkOn: v })} />
      </Row>
      {prefs.idleShrinkOn ? (
        <>
          <Row label={t("set_idleshrink_hours")}>
            <Choice
              label={t("set_idleshrink_hours")}
              value={prefs.idleShrinkHours}
              onChange={(v) => set({ idleShrinkHours: v })}
              options={IDLE_SHRINK_HOUR_CHOICES.map((n) => ({ value: n, text: tf("set_idleshrink_hours_opt", { n }) }))}
            />
          </Row>
          <Row label={t("set_idleshrink_tokens")}>
            <Choice
              label={t("set_idleshrink_tokens")}
              value={prefs.idleShrinkTokens}
              onChange={(v) => set({ idleShrinkTokens: v })}
              options={IDLE_SHRINK_TOKEN_CHOICES.map((n) => ({ value: n, text: `≥ ${shortTokens(n)}` }))}
            />
          </Row>
        </>
      ) : null}
      <p className="zk-muted zk-shortcuts" data-testid="terminal-shortcuts">
        {listItems(t("settings_terminal_shortcuts")).map((item, i) => (
          <Fragment key={i}>
            {i > 0 ? " · " : null}
            <span>{item}</span>
          </Fragment>
        ))}
      </p>
    </div>
  );
}
