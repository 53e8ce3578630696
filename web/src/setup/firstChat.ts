// The wizard's first chat: the person picks one of the starters, and a new
// terminal tab in the chosen folder starts the signed-in agent on that
// starter's prompt. The tab's agent status (polled from the back end) tells
// whether the agent has answered.
import { startWithPromptCommand } from "@/terminal/agentCommands";
import { workspaceOps } from "@/control/dockviewOps";
import type { OpenTerminalRequest } from "@/control/performer";
import { tabStore } from "@/tabs/store";
import type { TabHandle } from "@/tabs/types";
import { FIRST_CHAT_STARTERS, type FirstChatStarter, type SetupDeps, type WizardKind } from "./setupSteps";

/**
 * How long the agent has to answer before the wizard sends the person to the
 * tab instead. Start-up, a first turn and a few status polls fit well inside.
 */
export const REPLY_LIMIT_MS = 180_000;

/** What the starter needs of the workspace; the application's by default. */
export interface FirstChatHost {
  /** Opens a terminal tab; null when no workspace layout is shown. */
  openTerminal(request: OpenTerminalRequest): string | null;
  getTab(panelId: string): TabHandle | undefined;
  subscribe(listener: () => void): () => void;
}

export const workspaceHost: FirstChatHost = {
  openTerminal: (request) => {
    const ops = workspaceOps();
    return ops ? ops.openTerminal(request) : null;
  },
  getTab: tabStore.get,
  subscribe: tabStore.subscribe,
};

/** True when a new tab can be opened here: the workspace's layout is shown. */
export function terminalAvailable(): boolean {
  return workspaceOps() !== null;
}

function lastComponent(path: string | null): string {
  const parts = (path ?? "").split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : "";
}

/**
 * Whether the agent answered, watched on the tab's agent status: the agent
 * of the started kind is seen "busy" (working on the prompt) and later,
 * still the same kind, "idle" or "waiting" (its turn is over: it waits for
 * input or for the person's answer to a question). Anything else within the
 * limit — the tab closed, the shell came back, the agent never seen busy
 * (a trust or sign-in question on start, or a turn shorter than one status
 * poll) — counts as not seen to answer. Resolves false at once on `abort`.
 */
export function watchReply(
  host: FirstChatHost,
  panelId: string,
  kind: WizardKind,
  abort: Promise<void>,
  limitMs = REPLY_LIMIT_MS,
): Promise<boolean> {
  return new Promise((resolve) => {
    let sawBusy = false;
    let sawTab = false;
    let settled = false;
    const finish = (answer: boolean) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      unsubscribe();
      resolve(answer);
    };
    const check = () => {
      const tab = host.getTab(panelId);
      if (!tab) {
        if (sawTab) finish(false);
        return;
      }
      sawTab = true;
      if (tab.exited || tab.failed) return finish(false);
      const agent = tab.agent;
      if (agent?.kind !== kind) {
        if (sawBusy) finish(false);
        return;
      }
      if (agent.status === "busy") sawBusy = true;
      else if (sawBusy && (agent.status === "idle" || agent.status === "waiting")) finish(true);
    };
    const timer = setTimeout(() => finish(false), limitMs);
    const unsubscribe = host.subscribe(check);
    void abort.then(() => finish(false));
    check();
  });
}

/**
 * The first-chat starter the wizard screen hands to the runner. `start`
 * waits for the person's pick (`pick`), opens the tab and watches it.
 */
export class FirstChat {
  private waitingForPick = false;
  private readonly listeners = new Set<() => void>();
  private picked: { resolve: (starter: FirstChatStarter | null) => void; reject: (error: Error) => void } | null = null;
  private aborted: (() => void) | null = null;

  constructor(
    private readonly host: FirstChatHost = workspaceHost,
    private readonly limitMs = REPLY_LIMIT_MS,
  ) {}

  /** True while the starter waits for the person to pick one of the starters. */
  choosing(): boolean {
    return this.waitingForPick;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  pick(index: number): void {
    const starter = FIRST_CHAT_STARTERS[index];
    if (!starter || !this.picked) return;
    this.picked.resolve(starter);
  }

  /** The person skipped the step: no tab, or no more watching of the one opened. */
  cancel(): void {
    this.picked?.resolve(null);
    this.aborted?.();
  }

  /**
   * The wizard closed. A pick still awaited fails the step, which keeps it
   * out of the saved progress, so the next wizard offers the starters again;
   * a tab already opened is still watched and its outcome noted.
   */
  close(): void {
    this.picked?.reject(new Error("E_FAILED|the wizard was closed before a starter was picked"));
  }

  readonly start = async (kind: WizardKind, folder: string | null): Promise<boolean> => {
    const abort = new Promise<void>((resolve) => {
      this.aborted = resolve;
    });
    try {
      const chosen = new Promise<FirstChatStarter | null>((resolve, reject) => {
        this.picked = { resolve, reject };
      });
      this.setChoosing(true);
      const starter = await chosen;
      this.picked = null;
      this.setChoosing(false);
      if (!starter) return false;
      const command = startWithPromptCommand(kind, starter.prompt, lastComponent(folder) || null);
      const panelId = this.host.openTerminal(folder ? { cwd: folder, command } : { command });
      if (!panelId) throw new Error("E_FAILED|no terminal tab could be opened");
      return await watchReply(this.host, panelId, kind, abort, this.limitMs);
    } finally {
      this.picked = null;
      this.aborted = null;
      this.setChoosing(false);
    }
  };

  private setChoosing(flag: boolean): void {
    if (this.waitingForPick === flag) return;
    this.waitingForPick = flag;
    for (const l of [...this.listeners]) l();
  }
}

/**
 * The runner's dependencies with this starter offered while a tab can be
 * opened; elsewhere (no workspace shown) the runner finds no starter and
 * passes the first chat over. A starter given by the caller is kept.
 */
export function offerFirstChat(deps: SetupDeps, chat: FirstChat, available: () => boolean = terminalAvailable): SetupDeps {
  if (deps.startFirstChat) return deps;
  const offered = { ...deps };
  Object.defineProperty(offered, "startFirstChat", {
    get: () => (available() ? chat.start : undefined),
    enumerable: true,
  });
  return offered;
}
