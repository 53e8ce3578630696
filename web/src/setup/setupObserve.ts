import {
  type AgentAuth,
  type CliAuth,
  type SetupProbe,
  type StepId,
  type StepRecord,
  STEPS,
  WIZARD_KINDS,
  type WizardKind,
} from "./setupSteps";

export const SUPPORTED_PLATFORMS: ReadonlySet<string> = new Set(["macos", "linux"]);

export function installedAndSignedIn(auth: CliAuth | null, kind: WizardKind): boolean {
  const a = auth?.[kind] as AgentAuth | undefined;
  return a?.installed === true && a?.authenticated === true;
}

/** What can be seen from outside the wizard; null where it could not be told. */
export interface Observed {
  probe: SetupProbe | null;
  auth: CliAuth | null;
  /** The local daemon runs and is healthy. */
  daemon: boolean | null;
}

const ALREADY: StepRecord = { status: "done", note: "already" };
const WAITING: StepRecord = { status: "pending" };

/**
 * The steps as they stand now. Saved progress tells what the last run saw,
 * which a person may have changed since (installed Claude Code by hand,
 * signed in, got the daemon running); the list must not show that run's
 * "waiting" and "skipped" for what is done now, nor "done" for what is
 * undone. Only the installs, the sign-ins, the computer check and the
 * daemon's connection can be seen; the other steps keep their records.
 * Returns `steps` itself when nothing changed.
 */
export function observedSteps(steps: Record<StepId, StepRecord>, seen: Observed): Record<StepId, StepRecord> {
  const next = { ...steps };
  const { probe, daemon } = seen;
  // A detector that failed leaves agents out of its answer; that says nothing about them.
  const auth = seen.auth && !(seen.auth as { error?: unknown }).error ? seen.auth : null;
  if (probe && SUPPORTED_PLATFORMS.has(probe.platform) && next.check.status !== "done") next.check = { status: "done" };
  for (const kind of WIZARD_KINDS) {
    const install = `install:${kind}` as StepId;
    const login = `login:${kind}` as StepId;
    const installed = probe ? probe[kind] === true : null;
    if (installed === true && next[install].status !== "done") next[install] = ALREADY;
    else if (installed === false && next[install].status === "done") next[install] = WAITING;
    if (!auth) continue;
    const rec = next[login];
    if (installedAndSignedIn(auth, kind)) {
      if (rec.status !== "done") next[login] = ALREADY;
    } else if (rec.status === "done" || (rec.status === "skipped" && rec.note === "no_tool" && installed === true)) {
      next[login] = WAITING;
    }
  }
  if (daemon === true && next.connect.status !== "done") next.connect = ALREADY;
  else if (daemon === false && next.connect.status === "done") next.connect = WAITING;
  return STEPS.every((id) => next[id] === steps[id]) ? steps : next;
}
