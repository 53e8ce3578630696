import { countDraft, DRAFT_WINDOW_MS } from "@/tabs/drafts";
import type { ForegroundAgent } from "@/tabs/types";
import { judgeAccount, liveUsageAtLimit, readLimitSignal, usageText, type UsageAccount } from "./quota";

/*
 * Per-panel tracking of what the user types (draft, the command line being
 * written) and the usage-limit detection that it arms: a limit message only
 * counts as the answer to a prompt the user actually submitted.
 */

export class TypingTracker {
  draft = 0;
  lastInputAt = 0;
  line = "";
  armed = false;
  blockedCommand = false;
  compacting = false;
  private busyAfterCommand = false;

  constructor(private readonly onSubmit: (prompt: boolean) => void = () => {}) {}

  hasDraft(now: number): boolean {
    return this.draft > 0 && now - this.lastInputAt < DRAFT_WINDOW_MS;
  }

  input(chunk: string, now: number): void {
    this.draft = countDraft(this.draft, chunk);
    this.lastInputAt = now;
    for (const ch of chunk) {
      const code = ch.codePointAt(0) ?? 0;
      if (code === 0x03 || code === 0x15) this.line = "";
      else if (code === 0x7f || code === 0x08) this.line = this.line.slice(0, -1);
      else if (ch === "\r") this.submit();
      else if (code >= 0x20) this.line += ch;
    }
  }

  private submit(): void {
    const line = this.line.trim();
    this.line = "";
    this.blockedCommand = line.startsWith("/");
    this.compacting = /^\/compact(?:\s|$)/.test(line);
    const prompt = line !== "" && !this.blockedCommand;
    this.armed = prompt || this.compacting;
    this.busyAfterCommand = false;
    this.onSubmit(prompt);
  }

  /** Claude working arms the detection, unless the work is a command's. */
  agent(agent: ForegroundAgent | null | undefined): void {
    if (agent?.kind !== "claude") return;
    if (agent.status === "busy") {
      if (this.blockedCommand) this.busyAfterCommand = true;
      else this.armed = true;
    } else if (agent.status === "idle" && this.busyAfterCommand) {
      this.busyAfterCommand = false;
      this.blockedCommand = false;
      this.armed = false;
    }
  }
}

export interface LimitWatchDeps {
  readUsage: () => Promise<UsageAccount[]>;
  log: (line: string) => void;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export type LimitVerdict = { kind: "none" } | { kind: "ignored" } | { kind: "hit"; compactionFailed: boolean; via: "unknown" | "usage" | null };

const USAGE_CHECK_GAP_MS = 120000;
const RECHECK_MS = 30000;

export class UsageLimitWatch {
  detected = false;
  private lastUsageCheck = Number.NEGATIVE_INFINITY;
  private loggedNotArmed = false;

  constructor(
    private readonly panelId: string,
    private readonly deps: LimitWatchDeps,
  ) {}

  /** Forgets an earlier detection, as after a new prompt or an account change. */
  reset(): void {
    this.detected = false;
    this.loggedNotArmed = false;
  }

  async onOutput(output: string, account: string | null, typing: Pick<TypingTracker, "armed" | "blockedCommand">): Promise<LimitVerdict> {
    if (this.detected) return { kind: "none" };
    const signal = readLimitSignal(output);
    if (!signal.limit) return { kind: "none" };
    const hit = (via: "unknown" | "usage" | null): LimitVerdict => {
      this.detected = true;
      this.deps.log(`detect tab=${this.panelId} compact=${signal.compactionFailed}${via ? ` via=${via}` : ""}`);
      return { kind: "hit", compactionFailed: signal.compactionFailed, via };
    };
    if (!typing.armed) {
      if (!this.loggedNotArmed) {
        this.loggedNotArmed = true;
        this.deps.log(`ignored tab=${this.panelId} reason=not_armed command=${typing.blockedCommand}`);
      }
      if (typing.blockedCommand) return { kind: "ignored" };
      const usage = await this.read();
      return usage && liveUsageAtLimit(account, usage) ? hit("usage") : { kind: "ignored" };
    }
    if (this.deps.now() - this.lastUsageCheck < USAGE_CHECK_GAP_MS) return { kind: "ignored" };
    this.lastUsageCheck = this.deps.now();
    let usage = (await this.read()) ?? [];
    let judgement = judgeAccount(account, usage);
    if (judgement === "unknown") {
      await this.deps.sleep(RECHECK_MS);
      usage = (await this.read()) ?? [];
      judgement = judgeAccount(account, usage);
      if (judgement === "unknown") return hit("unknown");
    }
    if (judgement === "room") {
      this.deps.log(`ignored tab=${this.panelId} reason=usage_has_room ${usageText(usage).slice(0, 160)}`);
      return { kind: "ignored" };
    }
    return hit(null);
  }

  private async read(): Promise<UsageAccount[] | null> {
    try {
      return await this.deps.readUsage();
    } catch {
      return null;
    }
  }
}
