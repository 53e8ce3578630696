import { invokeDesktopStrict } from "@/bridge";
import { realClock, type Clock } from "../terminal/agentLifecycle";
import { usageLimitResetAt } from "../terminal/compaction";
import { getClaudeProfiles } from "../terminal/profiles";
import { tabStore } from "@/tabs/store";
import { hasDraft } from "@/tabs/drafts";
import type { ForegroundAgent, TabHandle } from "@/tabs/types";
import { autoSwitchWaitReason, decideAutoSwitch, refreshTried, switchAccount, SWITCH_COOLDOWN_MS, type RestartPlan, type SwitchState } from "./accountSwitch";
import { attachCommand, claudeStartCommand, isCompanyWorkerFolder, resumeCommand } from "@/terminal/agentCommands";
import { runFollowUp } from "./followUp";
import { TypingTracker, UsageLimitWatch } from "./limitWatch";
import { applyModelSettings, conversationModelSettings, type ApplyAnswer } from "./modelSettings";
import { logFailover, runRestoreStart, type PanelStart } from "./panelStart";
import { judgeAccount, readLimitSignal, readUsage, usageText, type AccountProfile } from "./quota";
import { resetUsageCacheForTests } from "./failover";
import { hasSendInFlight, safeSend } from "./safeSend";
import type { PanelAutomationPort, PanelOps, StartRequest } from "@/terminal/panelFeatures";

/*
 * Everything a terminal panel does on its own about the agent in its tab,
 * past the shell: what to type once the tab is open, the typing and
 * usage-limit watch, account switches (by hand, pending, automatic) and the
 * application of model settings. The panel hands over its tab operations and
 * calls the few entry points below; nothing here touches the view.
 */

export type { PanelOps, StartRequest };

/** Switch refusals that go away once no switch is pending or running. */
const SWITCH_NOTICES = new Set(["term_acct_waiting", "term_acct_no_origin", "term_acct_no_snapshot", "term_acct_new_work", "term_acct_exit_unconfirmed", "term_acct_lock"]);

interface PendingRestart extends RestartPlan {
  continueAfterLimit: boolean;
}

/** Forgets the shared usage report (tests). */
export function resetUsageShareForTests(): void {
  resetUsageCacheForTests();
}

async function archiveNative(panelId: string): Promise<{ sessionId?: string | null; cwd?: string | null } | null> {
  return (invokeDesktopStrict("term_archive_native", { tab: panelId }) as Promise<{ sessionId?: string | null; cwd?: string | null } | null | null>);
}

export class PanelAutomation implements PanelAutomationPort {
  readonly typing: TypingTracker;
  readonly limit: UsageLimitWatch;
  readonly switchState: SwitchState;
  private restart: PendingRestart | null = null;
  private tried = new Map<string, number>();
  private pendingSwitches = 0;
  private autoLocked = false;
  private lastWaitReason: string | null = null;
  private noOtherAccount: string | null = null;
  private applying = false;
  private compactionFailed = false;
  private agentNow: ForegroundAgent | null = null;
  private shown: string | null = null;
  private judging = false;

  constructor(
    private readonly ops: PanelOps,
    chosenAccount: string | null,
    lastClaude: ForegroundAgent | null,
    private readonly clock: Clock = realClock,
  ) {
    this.typing = new TypingTracker((prompt) => {
      if (prompt) this.tried.clear();
      this.limit.reset();
      this.compactionFailed = false;
      tabStore.setQuota(ops.panelId, false, null);
      ops.clearOutput();
    });
    this.limit = new UsageLimitWatch(ops.panelId, { readUsage: () => readUsage(), log: logFailover, sleep: clock.sleep, now: clock.now });
    this.switchState = { running: false, lastSwitchAt: null, tabAccount: null, chosenAccount, lastClaude };
  }

  /** What the next `term_open` must use instead of the panel's own folder and account. */
  openOverrides(): { cwd: string | null; claudeConfigDir: string | null } {
    return { cwd: this.restart?.resume?.cwd ?? null, claudeConfigDir: this.restart?.targetAccount ?? null };
  }

  setChosenAccount(account: string | null): void {
    this.switchState.chosenAccount = account;
    this.publishSwitchPhase();
  }

  /** The open's reply: remembers the tab's account and types what the tab should start with. */
  async start(req: StartRequest & { replyAccount?: string | null }): Promise<void> {
    const previousAccount = this.switchState.tabAccount;
    this.switchState.tabAccount = req.replyAccount ?? null;
    if (previousAccount !== this.switchState.tabAccount) {
      if (this.shown === "term_acct_quota_none") this.show(null);
      this.limit.reset();
      tabStore.setQuota(this.ops.panelId, false, null);
      tabStore.setAuthExpired(this.ops.panelId, false);
    }
    this.publishSwitchPhase();
    if (!req.created) {
      // A re-attached tab only finishes a restore an earlier page left unfinished.
      await runRestoreStart(this.restoreStart(req));
      return;
    }
    const attach = attachCommand(req.attachId);
    if (attach) {
      await this.ops.write(attach);
      return;
    }
    const restart = this.restart;
    this.restart = null;
    if (restart?.resume) {
      await this.startAfterRestart(restart, req);
      return;
    }
    const restored = await runRestoreStart(this.restoreStart(req));
    if (restored || req.signal.aborted) return;
    const launch = req.takeLaunch();
    if (launch) {
      await this.ops.write(launch);
      return;
    }
    const account = restart?.targetAccount ?? this.switchState.chosenAccount;
    if (account || (restart && restart.keptFlags.length > 0)) {
      await this.ops.write(claudeStartCommand(req.sessionName, restart?.keptFlags ?? [], account));
    }
  }

  private restoreStart(req: StartRequest): PanelStart {
    return {
      panelId: this.ops.panelId,
      tabId: req.tabId,
      created: req.created,
      restoring: req.restoring,
      attachId: req.attachId,
      reply: req.reply,
      write: this.ops.write,
      probe: this.ops.probe,
      screenText: this.ops.screenText,
      isVisible: this.ops.isVisible,
      signal: req.signal,
      lastClaude: this.switchState.lastClaude,
      codexHandoff: req.codexHandoff,
      profile: (kind) => conversationModelSettings.profile(this.ops.panelId, kind),
    };
  }

  private async startAfterRestart(restart: PendingRestart, req: StartRequest): Promise<void> {
    const agent = restart.resume as ForegroundAgent;
    const moved = restart.previousAccount !== restart.targetAccount && !isCompanyWorkerFolder(restart.targetAccount);
    const remoteName = moved ? agent.name || req.sessionName || null : null;
    const profile = conversationModelSettings.profile(this.ops.panelId, agent.kind);
    let command = resumeCommand({ ...agent, flags: agent.kind === "claude" ? restart.keptFlags : agent.flags }, remoteName, profile);
    if (!command) return;
    if (req.codexHandoff) command = command.replace("codex resume", "codex --no-daemon resume");
    await this.ops.write(command);
    void runFollowUp({
      resumed: agent,
      remoteName,
      continueAfterLimit: restart.continueAfterLimit,
      query: this.ops.probe,
      screen: () => this.ops.screenText(400),
      send: async (text) => {
        const handle = tabStore.get(this.ops.panelId);
        if (!handle) throw new Error("tab closed");
        return (await (await safeSend(handle, text, { primaryOnly: true })).settled).outcome;
      },
      write: this.ops.write,
      arm: () => {
        this.typing.armed = true;
      },
      notice: (key) => this.show(key),
      sleep: this.clock.sleep,
    }).catch(() => undefined);
  }

  /** Every input chunk the user typed into the tab. */
  input(chunk: string): void {
    this.typing.input(chunk, this.clock.now());
  }

  /** The kept tail of the tab's output, after each output event. */
  output(tail: string): void {
    const account = this.switchState.tabAccount;
    if (this.limit.detected) {
      // The reset time may only show up in a later piece of the message.
      const handle = tabStore.get(this.ops.panelId);
      if (handle?.quotaBlocked && !handle.quotaResetAt) {
        const resetAt = usageLimitResetAt(tail, this.clock.now());
        if (resetAt !== null) tabStore.setQuota(this.ops.panelId, true, resetAt);
      }
      return;
    }
    const signal = readLimitSignal(tail);
    if (signal.loginExpired) {
      const handle = tabStore.get(this.ops.panelId);
      if (this.typing.armed && !handle?.authExpired && this.agentNow?.kind === "claude") tabStore.setAuthExpired(this.ops.panelId, true);
      return;
    }
    // One judgement at a time: output keeps coming while the usage report is read.
    if (!signal.limit || this.judging) return;
    this.judging = true;
    void this.limit.onOutput(tail, account, this.typing).finally(() => {
      this.judging = false;
    }).then((verdict) => {
      if (verdict.kind !== "hit") return;
      this.compactionFailed = verdict.compactionFailed;
      tabStore.setQuota(this.ops.panelId, true, usageLimitResetAt(tail, this.clock.now()));
      this.pendingSwitches += 1;
      void this.autoSwitch();
      void this.releaseLater(account);
    });
  }

  private show(key: string | null): void {
    this.shown = key;
    this.ops.notice(key);
  }

  /** A hit that the usage report no longer backs a minute later is released. */
  private async releaseLater(account: string | null): Promise<void> {
    await this.clock.sleep(60000);
    if (!this.limit.detected || this.switchState.tabAccount !== account || this.switchState.running || this.autoLocked) return;
    const usage = await readUsage().catch(() => null);
    if (!usage || judgeAccount(account, usage) !== "room") return;
    this.limit.reset();
    this.pendingSwitches = 0;
    tabStore.setQuota(this.ops.panelId, false, null);
    logFailover(`released tab=${this.ops.panelId} reason=usage_has_room ${usageText(usage).slice(0, 160)}`);
  }

  /** Every foreground answer of the panel's poll. */
  agent(next: ForegroundAgent | null): void {
    const before = this.agentNow;
    this.agentNow = next;
    this.typing.agent(next);
    if (next?.kind === "claude" && typeof next.sessionId === "string" && next.cwd) this.switchState.lastClaude = next;
    if (next?.kind === "claude" && next.status === "busy") {
      tabStore.setAuthExpired(this.ops.panelId, false);
      if (before?.status !== "busy" && this.shown === "term_acct_quota_none") this.show(null);
    }
    this.publishSwitchPhase();
    if (next?.kind === "claude" && next.status === "idle") {
      if (this.pendingSwitches > 0) void this.autoSwitch();
      else void this.applyPendingSwitch();
    }
  }

  /** A chosen account that is not the tab's own yet. */
  switchPending(): boolean {
    const { tabAccount, chosenAccount } = this.switchState;
    if (chosenAccount) return tabAccount !== chosenAccount;
    return tabAccount !== null && !tabAccount.endsWith("/.claude");
  }

  private publishSwitchPhase(): void {
    const recent = this.switchState.lastSwitchAt !== null && this.clock.now() - this.switchState.lastSwitchAt < SWITCH_COOLDOWN_MS && !this.ops.isReady();
    const phase = this.switchState.running || recent ? "switching" : this.switchPending() ? "pending" : null;
    tabStore.setSwitchPhase(this.ops.panelId, phase);
    this.ops.phase?.(phase);
    if (phase === null && !this.switchState.running && this.shown !== null && SWITCH_NOTICES.has(this.shown)) this.show(null);
  }

  /** Applies a pending account choice once Claude is idle, once per chosen account. */
  async applyPendingSwitch(): Promise<void> {
    const target = this.switchState.chosenAccount;
    if (!target || !this.switchPending() || this.tried.has(target) || this.switchState.running) return;
    this.tried.set(target, this.clock.now());
    await this.switchAccount(target, false);
  }

  /** The manual switch (the handle's operation); the result is the notice key on failure. */
  async switchAccount(target: string | null, continueAfterLimit = false): Promise<{ ok: true } | { ok: false; error: string }> {
    let continueFlag = continueAfterLimit;
    const result = await switchAccount(target, this.switchState, {
      panelId: this.ops.panelId,
      query: this.ops.probe,
      archiveNative,
      hasDraft: () => this.typing.hasDraft(this.clock.now()) || hasDraft(tabStore.get(this.ops.panelId)),
      write: this.ops.write,
      restart: (plan) => {
        this.restart = { ...plan, continueAfterLimit: continueFlag && !!plan.resume };
        continueFlag = false;
        this.ops.restartTab();
      },
      clock: this.clock,
    });
    this.publishSwitchPhase();
    if (!result.ok) {
      this.show(result.error);
      return result;
    }
    if (result.plan.targetAccount) {
      this.switchState.chosenAccount = result.plan.targetAccount;
      this.ops.storeAccount(result.plan.targetAccount);
    }
    return { ok: true };
  }

  /** The automatic switch after a usage-limit hit; waits (retried on each agent change) until it may run. */
  async autoSwitch(): Promise<void> {
    if (this.pendingSwitches === 0) return;
    const reason = autoSwitchWaitReason({
      enabled: this.ops.autoSwitchEnabled(),
      ready: this.ops.isReady(),
      agent: this.agentNow,
      locked: this.autoLocked || this.switchState.running,
    });
    if (reason) {
      if (reason !== this.lastWaitReason) logFailover(`wait tab=${this.ops.panelId} reason=${reason}`);
      this.lastWaitReason = reason;
      return;
    }
    this.lastWaitReason = null;
    this.autoLocked = true;
    try {
      this.pendingSwitches = 0;
      const from = this.switchState.tabAccount;
      this.tried = refreshTried(this.tried, from, this.clock.now());
      const [usage, profiles] = await Promise.all([readUsage().catch(() => []), getClaudeProfiles().catch(() => [])]);
      const choice = decideAutoSwitch({
        panelId: this.ops.panelId,
        tabAccount: from,
        compactionFailed: this.compactionFailed,
        tried: this.tried,
        usage,
        profiles: profiles as AccountProfile[],
      });
      logFailover(choice.logLine);
      if (!choice.target) {
        this.noOtherAccount = from;
        this.show("term_acct_quota_none");
        this.ops.desktopNotify?.("term_acct_quota_none");
        return;
      }
      this.tried.set(choice.target, this.clock.now());
      const resume = !this.compactionFailed;
      const result = await this.switchAccount(choice.target, resume);
      if (result.ok) logFailover(`switched tab=${this.ops.panelId} to=${choice.label} resume=${resume}`);
      else logFailover(`failed tab=${this.ops.panelId} reason=${result.error.slice(0, 80)}`);
    } finally {
      this.autoLocked = false;
    }
  }

  /** The handle's model-settings operation. */
  applyModelSettings(): Promise<ApplyAnswer> {
    return applyModelSettings({
      panelId: this.ops.panelId,
      settings: conversationModelSettings,
      blocked: () => {
        const handle = tabStore.get(this.ops.panelId);
        const recent = this.switchState.lastSwitchAt !== null && this.clock.now() - this.switchState.lastSwitchAt < SWITCH_COOLDOWN_MS;
        return this.applying || this.switchState.running || recent || hasSendInFlight(this.ops.panelId) || !!handle?.conversationSwitching;
      },
      setApplying: (flag) => {
        this.applying = flag;
        const handle = tabStore.get(this.ops.panelId) as (TabHandle & { modelSettingsApplying?: boolean }) | undefined;
        if (handle) handle.modelSettingsApplying = flag;
      },
      query: this.ops.probe,
      screen: this.ops.screenText,
      hasDraft: () => this.typing.hasDraft(this.clock.now()) || hasDraft(tabStore.get(this.ops.panelId)),
      write: this.ops.write,
      archiveNative,
      restart: (agent) => {
        this.restart = {
          previousAccount: this.switchState.tabAccount,
          targetAccount: this.switchState.tabAccount,
          keptFlags: agent.flags ?? [],
          resume: agent,
          continueAfterLimit: false,
        };
        this.ops.restartTab();
      },
      clock: this.clock,
    });
  }

  /** The account the last automatic choice found no way out of (the quota-none notice stays until it changes). */
  stuckAccount(): string | null {
    return this.noOtherAccount;
  }
}
