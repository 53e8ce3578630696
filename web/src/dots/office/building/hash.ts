/*
 * The office's stable hashes: every seemingly random choice of the office is
 * drawn from these, so the same inputs always give the same scene.
 */

/** FNV-1a over UTF-16 code units, then a 32-bit avalanche finish; unsigned. */
export function hash32(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  h ^= h >>> 15;
  h = Math.imul(h, 0x85ebca77) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae3d) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

/** hash32 of the parts joined with "|", as a number in [0, 1). */
export function unitHash(...parts: (string | number)[]): number {
  return hash32(parts.join("|")) / 4294967296;
}

export type ToolKind = "type" | "read" | "shell" | "web" | "agent" | "think";

const KIND_NAMES: readonly [ToolKind, readonly string[]][] = [
  ["type", ["edit", "write", "multiedit", "notebookedit", "todowrite", "exitplanmode", "enterplanmode"]],
  ["read", ["read", "grep", "glob", "ls", "notebookread", "toolsearch", "lsp"]],
  ["shell", ["bash", "bashoutput", "killshell", "monitor", "taskstop", "taskoutput"]],
  ["agent", ["agent", "task", "sendmessage", "taskcreate"]],
  ["web", ["webfetch", "websearch"]],
];
const WEB_MCP = ["browser", "chrome", "aside", "playwright", "navigate", "tavily", "web_search", "websearch", "web_fetch", "webfetch", "context7", "puppeteer"];
const READ_MCP = ["read", "get", "list", "query", "search", "find", "fetch"];

/** The kind of a tool name, or undefined for an empty name. */
export function toolKind(name: string): Exclude<ToolKind, "think"> | undefined {
  const lower = name.trim().toLowerCase();
  if (lower === "") return undefined;
  for (const [kind, names] of KIND_NAMES) if (names.includes(lower)) return kind as Exclude<ToolKind, "think">;
  if (lower.startsWith("mcp__")) {
    if (WEB_MCP.some((word) => lower.includes(word))) return "web";
    if (READ_MCP.some((word) => lower.includes(word))) return "read";
  }
  return "type";
}

/** Whether a name counts as "type" only because no list names it. */
export function isUnlistedTool(name: string): boolean {
  const lower = name.trim().toLowerCase();
  return lower !== "" && toolKind(lower) === "type" && !KIND_NAMES[0][1].includes(lower);
}

/**
 * A working member's kind from its last tool: the tool's kind while it runs
 * ("think" after 30 minutes), for 4 s after it ended, then "think".
 */
export function memberKind(state: string, tool: { name: string; at?: number; endAt?: number } | null, now: number): ToolKind | undefined {
  if (state !== "work" || !tool) return undefined;
  const kind = toolKind(tool.name);
  if (!kind) return undefined;
  if (tool.endAt === undefined) return tool.at !== undefined && now - tool.at > 30 * 60_000 ? "think" : kind;
  return now - tool.endAt <= 4_000 ? kind : "think";
}
