/*
 * Readers of the hub setup script's answers. The script prints one object per
 * run; anything missing or of another shape reads as empty so that a partial
 * answer still shows what it has.
 */

export interface HubServerState {
  name: string;
  procs: number;
  busy: number;
  max: number;
}

export interface HubStatus {
  running: boolean;
  loaded: boolean;
  servers: HubServerState[];
  accounts: { label: string; hub: string[]; stdio: string[] }[];
  asideProjects: { path: string; accounts: string[] }[];
  tavilyKeychain: boolean;
  backup: boolean;
  pdf: { detected: boolean; installed: boolean; applied: boolean } | null;
}

export interface HubPlan {
  accounts: { label: string; hub: string[]; remote: string[]; asideGlobal: boolean; alreadyHub: string[] }[];
  hubServers: string[];
  hubProcesses: number;
  tavilyPlaintext: boolean;
  pending: boolean;
}

export interface StepFailure {
  label: string;
  name: string;
  error: string;
}

type Obj = Record<string, unknown>;

const obj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** The script's own failure (`ok` false with an `error`), as one text; null when it reported none. */
export function scriptError(answer: unknown): string | null {
  const o = obj(answer);
  return o.ok === false && typeof o.error === "string" && o.error.trim() !== "" ? o.error : null;
}

export function readStatus(answer: unknown): HubStatus {
  const o = obj(answer);
  const hub = obj(o.hub);
  const servers = Object.entries(obj(hub.servers))
    .map(([name, s]) => ({ name, procs: num(obj(s).procs), busy: num(obj(s).busy), max: num(obj(s).max) }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const pdf = o.pdf && typeof o.pdf === "object" ? obj(o.pdf) : null;
  return {
    running: hub.running === true,
    loaded: hub.loaded === true,
    servers,
    accounts: list(o.accounts).map((a) => ({ label: str(obj(a).label), hub: texts(obj(a).hub), stdio: texts(obj(a).stdio) })),
    asideProjects: list(o.asideProjects)
      .map((p) => ({ path: str(obj(p).path), accounts: texts(obj(p).accounts) }))
      .filter((p) => p.path !== ""),
    tavilyKeychain: o.tavilyKeychain === true,
    backup: o.backup === true,
    pdf: pdf ? { detected: pdf.detected === true, installed: pdf.installed === true, applied: pdf.applied === true } : null,
  };
}

export function readPlan(answer: unknown): HubPlan {
  const o = obj(answer);
  return {
    accounts: list(o.accounts).map((a) => {
      const r = obj(a);
      return { label: str(r.label), hub: texts(r.hub), remote: texts(r.remote), asideGlobal: r.asideGlobal === true, alreadyHub: texts(r.alreadyHub) };
    }),
    hubServers: texts(o.hubServers),
    hubProcesses: num(o.hubProcesses),
    tavilyPlaintext: o.tavilyPlaintext === true,
    pending: o.pending === true,
  };
}

/** Every failed step of an apply or rollback, account by account. */
export function failedSteps(answer: unknown): StepFailure[] {
  const out: StepFailure[] = [];
  for (const a of list(obj(answer).accounts)) {
    const label = str(obj(a).label);
    for (const f of list(obj(a).failed)) out.push({ label, name: str(obj(f).name), error: str(obj(f).error) });
  }
  return out;
}

/** Per-account failures of a browser switch (`ok` false with an `error` per account). */
export function browserFailures(answer: unknown): StepFailure[] {
  return list(obj(answer).accounts)
    .filter((a) => obj(a).ok === false)
    .map((a) => ({ label: str(obj(a).label), name: "aside", error: str(obj(a).error) }));
}
