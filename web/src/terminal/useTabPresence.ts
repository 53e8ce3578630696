import { useEffect } from "react";
import { t } from "@/i18n";
import { DRAFT_WINDOW_MS, countDraft } from "@/tabs/drafts";
import { tabStore } from "@/tabs/store";
import { agentWatchRests } from "@/ui/windowCover";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { foregroundTick } from "./foreground";
import type { PanelCore } from "./panelCore";
import { panelFeatures, type PanelAutomationPort } from "./panelFeatures";
import type { ShellEnd } from "./panelText";
import { screenTextOf } from "./screenText";

export interface PresenceInput {
  desktop: boolean;
  panelId: string;
  core: PanelCore;
  automation: PanelAutomationPort;
  ready: boolean;
  end: ShellEnd | null;
  delegatedKind?: string;
  noticeText: string | null;
  probe: () => Promise<ForegroundAgent | null>;
  write: (text: string) => Promise<void>;
  refitAndResize: () => void;
  /** The foreground program changed. */
  onAgent: (next: ForegroundAgent | null) => void;
}

/**
 * The tab as the rest of the workspace sees it: its foreground program
 * (polled), its handle in the tab store while the panel is ready, its exit
 * and its notice.
 */
export function useTabPresence(input: PresenceInput): void {
  const { desktop, panelId, core, automation, ready, end, delegatedKind, noticeText, probe, write, refitAndResize, onAgent } = input;

  // Foreground polling: asked at once, then with every other open tab at
  // the shared tick (which goes on while the window is only covered).
  useEffect(() => {
    if (!desktop || !ready || end) return;
    let alive = true;
    const query = async () => {
      if (agentWatchRests()) return;
      try {
        const next = await probe();
        if (!alive) return;
        if (JSON.stringify(next) !== JSON.stringify(core.agent)) {
          core.agent = next;
          onAgent(next);
          tabStore.setAgent(panelId, next);
        }
        automation.agent(next);
      } catch {
        // The next poll retries.
      }
    };
    void query();
    const leave = foregroundTick.join(() => void query());
    return () => {
      alive = false;
      leave();
    };
    // onAgent only sets state and refs of the panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [desktop, ready, end, probe, panelId, automation, core]);

  // The registry handle exists while the panel is ready.
  useEffect(() => {
    if (!ready) return;
    const handle: TabHandle = {
      panelId,
      agent: core.agent,
      focus: () => core.term?.focus(),
      refit: () => {
        if (!core.term) throw new Error(t("terminal_not_ready"));
        refitAndResize();
      },
      screenText: (n = 60) => screenTextOf(core.term, n),
      probe,
      write: (text) => void write(text).catch(() => {}),
      writeAsync: write,
      userDraft: () => core.draft.length > 0 && Date.now() - core.draft.at < DRAFT_WINDOW_MS,
      draftLength: () => core.draft.length,
      // Text typed on the user's behalf that stays theirs to send (it counts as their draft).
      typeDraft: (text: string) => {
        core.draft = { length: countDraft(core.draft.length, text), at: Date.now() };
        return write(text);
      },
      releaseDraft: () => {
        const length = core.draft.length;
        core.draft = { length: 0, at: core.draft.at };
        return length;
      },
      restoreDraft: (length: number) => {
        core.draft = { length: Math.max(0, Math.floor(length)), at: Date.now() };
      },
      switchAccount: (target: string | null) => automation.switchAccount(target),
      applyModelSettings: () => automation.applyModelSettings(),
    };
    if (delegatedKind) handle.delegated = { kind: delegatedKind, state: "unknown" };
    const unregister = tabStore.register(handle);
    const unregisterApply = panelFeatures().registerModelSettings(panelId, () => automation.applyModelSettings());
    return () => {
      unregisterApply();
      unregister();
    };
  }, [ready, panelId, probe, write, refitAndResize, delegatedKind, automation, core]);

  // Exit state in the registry and the notice.
  useEffect(() => {
    if (!end) return;
    tabStore.setExit(panelId, true, end.kind === "stopped" || end.code !== 0);
    if (end.kind === "exited" && delegatedKind) tabStore.setDelegatedExit(panelId, end.code);
  }, [end, panelId, delegatedKind]);

  useEffect(() => {
    tabStore.setNotice(panelId, noticeText);
  }, [panelId, noticeText]);
}
