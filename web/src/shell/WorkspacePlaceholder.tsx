"use client";

import Link from "next/link";
import { useEffect, useState } from "react";
import { listenDesktop } from "@/bridge/events";
import { invokeDesktop } from "@/bridge/invoke";
import { isDesktopShell } from "@/bridge/internals";
import { LanguageSwitcher } from "@/i18n/LanguageSwitcher";
import { useI18n } from "@/i18n/useI18n";

/** The command whose answer shows that the bridge round trip works. */
const PROBE_COMMAND = "hot_status";
/** Events whose arrival shows that back-end events reach the page. */
const PROBE_EVENTS = ["quit-request", "oauth-callback", "menu-check-update"] as const;

type Answer = { state: "pending" } | { state: "done"; value: unknown };

// Stands in for the workspace until the terminal workspace lands on this
// route: it proves the round trip to the desktop host and back.
export function WorkspacePlaceholder() {
  const { t, tf } = useI18n();
  const [desktop, setDesktop] = useState<boolean | null>(null);
  const [answer, setAnswer] = useState<Answer>({ state: "pending" });
  const [lastEvent, setLastEvent] = useState<{ name: string; payload: unknown } | null>(null);

  useEffect(() => {
    setDesktop(isDesktopShell());
    let disposed = false;
    invokeDesktop(PROBE_COMMAND).then((value) => {
      if (!disposed) setAnswer({ state: "done", value });
    });
    const unsubscribes: Array<() => void> = [];
    for (const name of PROBE_EVENTS) {
      listenDesktop(name, (payload) => setLastEvent({ name, payload })).then((unsubscribe) =>
        disposed ? unsubscribe() : unsubscribes.push(unsubscribe),
      );
    }
    return () => {
      disposed = true;
      for (const unsubscribe of unsubscribes) unsubscribe();
    };
  }, []);

  return (
    <main className="zk-page" data-testid="workspace-placeholder">
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <h1 className="zk-title">{t("app_title")}</h1>
        <LanguageSwitcher />
      </header>
      <p className="zk-muted" data-testid="bridge-mode">
        {desktop === null ? "" : desktop ? t("home_bridge_desktop") : t("home_bridge_browser")}
      </p>
      <section className="zk-card">
        <strong>{tf("home_command_result", { command: PROBE_COMMAND })}</strong>
        <pre data-testid="command-answer">
          {answer.state === "pending" ? t("home_command_pending") : JSON.stringify(answer.value, null, 2)}
        </pre>
      </section>
      <section className="zk-card">
        <strong>{t("home_last_event")}</strong>
        <pre data-testid="last-event">
          {lastEvent ? `${lastEvent.name} ${JSON.stringify(lastEvent.payload ?? null)}` : t("home_no_event")}
        </pre>
      </section>
      <Link href="/about">{t("home_about_link")}</Link>
    </main>
  );
}
