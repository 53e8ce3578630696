"use client";

import type { CliAuthStatus } from "@/setup/useCliAuthStatus";
import { useI18n } from "@/i18n/useI18n";
import { Spinner } from "@/ui/Spinner";
import { GATE_AGENTS, agentState } from "./agents";

interface Props {
  label: string;
  status?: CliAuthStatus | null;
  done?: boolean;
}

/** The short credentials check while the local agent CLIs are probed. */
export function CheckingScreen({ label, status = null, done = false }: Props) {
  const { t } = useI18n();
  return (
    <main className="zk-brand" data-testid="checking-screen">
      <div className="zk-brand-icon" aria-hidden="true">
        ZK
      </div>
      <p className="zk-brand-line">
        {done ? <span className="zk-ok">✓</span> : <span className="zk-spinner" aria-hidden="true" />} {"//"} {label}
      </p>
      <ul className="zk-agent-rows">
        {GATE_AGENTS.map((agent, i) => {
          const state = agentState(status, agent.key);
          return (
            <li
              key={agent.key}
              data-testid={`checking-agent-${agent.key}`}
              className={done ? undefined : "zk-pulse"}
              style={done ? undefined : { animationDelay: `${i * 0.18}s` }}
            >
              <span>{agent.name}</span>{" "}
              {!done ? (
                <span className="zk-spinner" aria-hidden="true" />
              ) : state === "ready" ? (
                <span className="zk-ok">✓ OK</span>
              ) : state === "not-logged-in" ? (
                <span className="zk-warn">✕ {t("desktopauth_agent_not_logged_in")}</span>
              ) : (
                <span className="zk-muted">✕ {t("desktopauth_agent_not_installed")}</span>
              )}
            </li>
          );
        })}
      </ul>
    </main>
  );
}

/** The brand screen with a spinner while the stored token is read. */
export function AuthenticatingScreen() {
  const { t } = useI18n();
  return (
    <main className="zk-brand" data-testid="authenticating-screen">
      <div className="zk-brand-icon" aria-hidden="true">
        ZK
      </div>
      <Spinner label={`// ${t("auth_authenticating")}`} />
    </main>
  );
}
