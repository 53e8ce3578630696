import { DOT_COLORS, DOT_SHAPES } from "../identity";
import type { DotState, OfficeMember } from "../officeMember";

/** An office member for tests and the test page: a stable name, colour and shape from its index. */
export function officeMember(i: number, state: DotState, extra: Partial<OfficeMember> = {}): OfficeMember {
  const id = `m${String(i).padStart(2, "0")}`;
  return {
    id, title: `project-${i}`, role: null, cwd: `/work/project-${i}`, state, idleKnown: state === "rest" || state === "done",
    identity: { name: `Dot${i}`, color: DOT_COLORS[i % DOT_COLORS.length], shape: DOT_SHAPES[i % DOT_SHAPES.length], acc: "none" },
    coins: null, detail: state, waitingFor: state === "ask" ? "a question" : null, background: false, queuePos: state === "queue" ? 1 : null,
    tool: state === "work" ? { name: "Bash" } : null, activeAt: null, statusSince: null, contextTokens: null, cli: "claude", doing: null,
    ...extra,
  };
}
