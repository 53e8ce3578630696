"use client";

import type { Terminal } from "@xterm/xterm";
import { useEffect, useState } from "react";
import { invokeDesktopStrict } from "@/bridge";
import { ControlListener } from "@/control/ControlListener";
import { conversationModelSettings } from "@/automation/modelSettings";
import { tabStore } from "@/tabs/store";
import { TerminalPanel } from "@/terminal/TerminalPanel";
import { installTerminalFeatures } from "@/workspace/terminalFeatures";

installTerminalFeatures();

/**
 * Terminal panels without the workspace, for end-to-end tests and benchmarks.
 * It shows anything only where the test build's echo command answers, so a
 * release build serves an empty page here.
 * Query: `panels` (how many, default 1), `id` (panel id prefix, default "t").
 * Tests read each panel's terminal view as `window.__zebTerms[panel id]`
 * and reach its registry handle as `window.__zebTab(panel id)` and the
 * conversations' model settings as `window.__zebModels`. The control
 * socket's requests are performed on these panels, as in the workspace.
 */
function exposeView(panelId: string, view: Terminal | null): void {
  const w = window as unknown as { __zebTerms?: Record<string, Terminal> };
  w.__zebTerms ??= {};
  if (view) w.__zebTerms[panelId] = view;
  else delete w.__zebTerms[panelId];
}

export function TerminalTestPage() {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  const [ids, setIds] = useState<string[]>([]);

  useEffect(() => {
    const query = new URLSearchParams(window.location.search);
    const count = Math.min(32, Math.max(1, Number(query.get("panels")) || 1));
    const prefix = query.get("id") || "t";
    setIds(Array.from({ length: count }, (_, i) => (count === 1 ? prefix : `${prefix}${i + 1}`)));
    invokeDesktopStrict("zk_test_echo", { value: 1 }).then(
      (answer) => {
        if (answer !== null) Object.assign(window, { __zebTab: tabStore.get, __zebModels: conversationModelSettings });
        setAllowed(answer !== null);
      },
      () => setAllowed(false),
    );
  }, []);

  if (!allowed) return <main data-testid="terminal-test-closed" />;
  const columns = Math.ceil(Math.sqrt(ids.length));
  return (
    <main
      data-testid="terminal-test"
      style={{ display: "grid", gridTemplateColumns: `repeat(${columns}, 1fr)`, gap: 2, height: "100vh", background: "#111" }}
    >
      {ids.map((id) => (
        <div key={id} style={{ minHeight: 0, minWidth: 0 }}>
          <TerminalPanel panelId={id} onView={(view) => exposeView(id, view)} />
        </div>
      ))}
      <ControlListener />
    </main>
  );
}
