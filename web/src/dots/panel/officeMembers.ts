import type { OfficeMember } from "../officeMember";
import type { DotProfile } from "../profile";
import { walletFor } from "../wallet";
import { isBackgroundWork, toolLabel } from "./dotState";
import type { DotItem } from "./model";
import type { runningTool } from "./useChatState";

/** The office's record of each Dot; the selected one also shows the tool its conversation is running. */
export function officeMembersOf(officeItems: readonly DotItem[], { selected, routerItem, running, profiles, statusOf }: {
  selected: DotItem | null;
  routerItem: DotItem | null;
  running: ReturnType<typeof runningTool>;
  profiles: Readonly<Record<string, DotProfile | undefined>>;
  statusOf: (item: DotItem, isSelected: boolean) => string;
}): OfficeMember[] {
  return officeItems.map((item) => {
    const agent = item.entry.agent ?? null;
    const isSelected = item === selected;
    const tool = agent?.lastTool ? { name: agent.lastTool, at: agent.lastToolAt, endAt: agent.lastToolEndAt } : isSelected && running?.tool ? { name: running.tool } : null;
    return {
      id: item.entry.panelId,
      title: item.title,
      role: item === routerItem ? "korvanetor" : null,
      cwd: item.folder,
      state: item.state,
      idleKnown: agent?.status === "idle",
      identity: item.identity,
      profile: profiles[item.entry.panelId],
      coins: walletFor(item.entry.panelId)?.wallet?.balance ?? null,
      detail: statusOf(item, isSelected),
      waitingFor: agent?.waitingFor ?? null,
      background: isBackgroundWork(item.entry, item.activity),
      queuePos: agent?.heavyPosition ?? null,
      tool,
      activeAt: agent?.lastActiveMs ?? null,
      statusSince: agent?.statusSinceMs ?? null,
      contextTokens: agent?.contextTokens ?? null,
      cli: item.cli,
      doing: isSelected && item.state === "work" && running ? { label: toolLabel(running.tool), text: running.text } : null,
    };
  });
}
