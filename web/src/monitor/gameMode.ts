// Game mode as the header's button reads it.

export type JobState = "limited" | "paused" | "running";

export interface WorkJob {
  name: string;
  kind: "heavy" | "batch";
  procs: number;
  cpu: number;
  memMb: number;
  state: JobState;
}

export interface GameStatus {
  available: boolean;
  on: boolean;
  auto: boolean;
  game: string | null;
  heldOff: boolean;
  level: "pause" | "limit";
  budgetPct: number;
  jobs: WorkJob[];
  queue: number;
  jobsAt: number;
}

const finite = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const JOB_STATES: readonly string[] = ["limited", "paused", "running"];

/** A `game_mode_status` reply, or null when it lacks the two booleans every status has. */
export function normaliseGameStatus(value: unknown): GameStatus | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const s = value as Record<string, unknown>;
  if (typeof s.available !== "boolean" || typeof s.on !== "boolean") return null;
  const pct = typeof s.budgetPct === "number" && Number.isFinite(s.budgetPct) ? s.budgetPct : 25;
  const jobs: WorkJob[] = [];
  for (const entry of Array.isArray(s.jobs) ? s.jobs : []) {
    if (typeof entry !== "object" || entry === null || Array.isArray(entry)) continue;
    const j = entry as Record<string, unknown>;
    if (typeof j.name !== "string" || typeof j.state !== "string" || !JOB_STATES.includes(j.state)) continue;
    jobs.push({ name: j.name, kind: j.kind === "heavy" ? "heavy" : "batch", procs: finite(j.procs), cpu: finite(j.cpu), memMb: finite(j.memMb), state: j.state as JobState });
  }
  return {
    available: s.available,
    on: s.on,
    auto: s.auto === true,
    game: typeof s.game === "string" && s.game !== "" ? s.game : null,
    heldOff: s.heldOff === true,
    level: s.level === "pause" ? "pause" : "limit",
    budgetPct: Math.min(90, Math.max(5, pct)),
    jobs,
    queue: finite(s.queue),
    jobsAt: finite(s.jobsAt),
  };
}

export const AVAILABLE_KEY = "zeb_game_mode_available";

export interface GameChoice {
  level: "limit" | "pause";
  pct: number;
  label: string;
}

export const GAME_CHOICES: readonly GameChoice[] = [
  { level: "limit", pct: 10, label: "10%" },
  { level: "limit", pct: 25, label: "25%" },
  { level: "limit", pct: 50, label: "50%" },
  { level: "pause", pct: 25, label: "game_pause" },
];

export function isCurrentChoice(status: GameStatus, choice: GameChoice): boolean {
  return status.level === choice.level && (choice.level === "pause" || status.budgetPct === choice.pct);
}

type T = (key: string) => string;
type Tf = (key: string, values: Record<string, string | number>) => string;

export function manner(status: GameStatus, t: T, tf: Tf): string {
  return status.level === "pause" ? t("game_pause") : tf("game_speed", { n: status.budgetPct });
}

export function stateSentence(status: GameStatus, t: T, tf: Tf): string {
  const how = manner(status, t, tf);
  if (status.on && status.auto && status.game) return tf("game_state_auto", { game: status.game, how });
  if (status.on) return tf("game_state_manual", { how });
  if (status.heldOff) return t("game_state_held_off");
  return t("game_state_off");
}

export const FRESH_MS = 30_000;

/** The work report counts while it is under 30 s old. */
export function jobsFresh(status: GameStatus, nowMs: number): boolean {
  return status.jobsAt > 0 && nowMs - status.jobsAt * 1000 < FRESH_MS;
}

export function formatJobMemory(mb: number): string {
  return mb >= 1024 ? `${(Math.round((mb / 1024) * 10) / 10).toFixed(1)} GB` : `${Math.round(mb)} MB`;
}
