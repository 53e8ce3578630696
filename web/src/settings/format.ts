/** A token count in short form: "1.5M", "200k", the number itself, or "" for nothing usable. */
export function shortTokens(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return "";
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1_000) return `${Math.round(value / 1_000)}k`;
  return String(value);
}

export interface CliUpdateEntry {
  tool: string;
  from?: string | null;
  to?: string | null;
  status: string;
  detail?: string | null;
}

const DISPLAY: Record<string, string> = { claude: "Claude Code", codex: "Codex", gemini: "Gemini", agy: "Antigravity" };

/** The hint the CLI check row shows for a `cli_update_all` reply. */
export function cliCheckHint(entries: CliUpdateEntry[], t: (key: string) => string): string {
  const lines: string[] = [];
  for (const e of entries) {
    const name = DISPLAY[e.tool] ?? e.tool;
    if (e.status === "updated") lines.push(`${t("cli_updated")} ${name} ${e.from ?? "?"} → ${e.to ?? "?"}`);
    else if (e.status === "failed") lines.push(`${t("cli_update_failed")} ${`${name} ✕ ${(e.detail ?? "").trim()}`.trim()}`);
  }
  if (lines.length > 0) return lines.join(" / ");
  const versions = entries
    .filter((e) => e.status !== "missing")
    .map((e) => `${e.tool} ${e.to ?? e.from ?? "?"}`)
    .join(" · ");
  return `${t("cli_all_current")} — ${versions}`;
}

export interface FollowupEntry {
  at: number;
  target: string;
  tabs: Array<{ title: string; reason: string }>;
}

/** The automatic follow-up log's first ten readable entries; an unreadable log is empty. */
export function readFollowupLog(storage: Storage | null): FollowupEntry[] {
  try {
    const raw: unknown = JSON.parse(storage?.getItem("zeb.autoFollowup.log.v1") ?? "[]");
    if (!Array.isArray(raw)) return [];
    return raw.slice(0, 10).filter((e): e is FollowupEntry => typeof e?.at === "number" && Array.isArray(e?.tabs));
  } catch {
    return [];
  }
}

export function followupLine(entry: FollowupEntry, t: (key: string) => string): string {
  const d = new Date(entry.at);
  const pad = (n: number) => String(n).padStart(2, "0");
  const when = `${d.getMonth() + 1}/${d.getDate()} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
  const target = t(entry.target === "korvanetor" ? "followup_target_korv" : "followup_target_self");
  const tabs = entry.tabs.map((tab) => `${tab.title} (${t(`followup_reason_${tab.reason}`)})`).join(", ");
  return `${when} · ${target} · ${tabs}`;
}

/** The items of a " · "-separated list (the shortcuts line): each a unit that should not wrap inside itself. */
export function listItems(text: string): string[] {
  return text.split(" · ");
}
