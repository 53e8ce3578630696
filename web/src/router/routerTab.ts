import { isTerminalPanelId } from "@/tabs/ids";
import { tabStore } from "@/tabs/store";
import { shellQuote, type ShellFlavour } from "@/terminal/shellQuote";
import { claudeFlags, isCompanyWorkerFolder, modelProfileArgs, resumeCommand, type ModelProfile } from "@/terminal/agentCommands";
import { ROUTER_PROMPT_FIRST_LINE, ROUTER_ROLE_PROMPT } from "./rolePrompt";

/*
 * The router tab: one hidden terminal tab whose agent takes the person's
 * requests and hands them to the product tabs. This controller remembers
 * which panel it is (in web storage), builds the commands that start or
 * resume its agent, shows and hides it, and asks the router panel to start
 * its agent again when the shared conversation switches agent kinds.
 */

export const ROUTER_ROLE = "korvanetor";
export const ROUTER_NAME = "코르반터";
export const DEFAULT_PROJECTS_FOLDER = "~/Desktop/projects";
export const HOST_KEY = "zeb_korvanetor_host";
export const NO_NATIVE_SESSION_TEXT = "정확한 native session ID로 재개할 수 없습니다";

const PANEL_RULE = /^terminal[A-Za-z0-9_-]{0,80}$/;

export interface RouterHost {
  panelId: string;
  configDir: string | null;
  lastClaude: unknown;
}

let loaded = false;
let host: RouterHost | null = null;
let relaunches = 0;
let shown = false;
let version = 0;
const takenOver = new Set<string>();
const listeners = new Set<() => void>();

function changed(): void {
  version += 1;
  for (const listener of [...listeners]) listener();
}

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** A stored value as a host record, or null when it is not one. */
export function parseHost(value: unknown): RouterHost | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.panelId !== "string" || !PANEL_RULE.test(v.panelId)) return null;
  return { panelId: v.panelId, configDir: nonEmptyText(v.configDir), lastClaude: v.lastClaude ?? null };
}

function save(): void {
  try {
    const ls = storage();
    if (!ls) return;
    if (host === null) ls.removeItem(HOST_KEY);
    else ls.setItem(HOST_KEY, JSON.stringify(host));
  } catch {
    // The record is a convenience; a failed write only loses it on reload.
  }
}

/** Hides the router panel from the ordinary tab list and gives it its start command. */
function adopt(record: RouterHost): void {
  tabStore.hide(record.panelId, true);
  tabStore.queueLaunchCommand(record.panelId, routerStartCommand(record.configDir));
}

function load(): void {
  if (loaded) return;
  loaded = true;
  try {
    const text = storage()?.getItem(HOST_KEY);
    host = text ? parseHost(JSON.parse(text)) : null;
  } catch {
    host = null;
  }
  if (host) adopt(host);
}

export function routerHost(): RouterHost | null {
  load();
  return host;
}

export function isRouterPanel(panelId: string | null | undefined): boolean {
  const record = routerHost();
  return record !== null && record.panelId === panelId;
}

export function ensureRouterTab(now: () => number = Date.now, random: () => number = Math.random): string {
  const record = routerHost();
  if (record) return record.panelId;
  const panelId = `terminal-korvanetor-${now().toString(36)}-${Math.floor(random() * 1000000).toString(36)}`;
  host = { panelId, configDir: null, lastClaude: null };
  save();
  adopt(host);
  changed();
  return panelId;
}

export function updateRouterHost(change: { configDir?: string | null; lastClaude?: unknown }): void {
  const record = routerHost();
  if (!record) return;
  const next: RouterHost = { ...record };
  if ("configDir" in change) next.configDir = nonEmptyText(change.configDir);
  if ("lastClaude" in change) next.lastClaude = change.lastClaude ?? null;
  const folderChanged = next.configDir !== record.configDir;
  host = next;
  save();
  if (folderChanged) changed();
}

interface LayoutPanel {
  id?: unknown;
  params?: Record<string, unknown>;
}

interface GridNode {
  type?: string;
  data?: unknown;
}

function dropFromGrid(node: GridNode | undefined, panelId: string): boolean {
  if (!node || typeof node !== "object") return true;
  if (node.type === "leaf") {
    const data = node.data as { views?: unknown[]; activeView?: unknown } | undefined;
    if (data && Array.isArray(data.views)) {
      data.views = data.views.filter((v) => v !== panelId);
      if (data.activeView === panelId) data.activeView = data.views[0];
      return data.views.length > 0;
    }
    return true;
  }
  if (Array.isArray(node.data)) {
    node.data = (node.data as GridNode[]).filter((child) => dropFromGrid(child, panelId));
    return (node.data as GridNode[]).length > 0;
  }
  return true;
}

/**
 * Takes the router tab out of a restored docking layout: the first terminal
 * panel with the router role becomes the router tab (when there is none yet)
 * and leaves the layout; every other such panel stays an ordinary terminal.
 */
export function takeOverRouterPanels(layout: unknown): string | null {
  if (typeof layout !== "object" || layout === null) return null;
  const l = layout as { panels?: Record<string, LayoutPanel>; grid?: { root?: GridNode }; activePanel?: unknown };
  if (typeof l.panels !== "object" || l.panels === null) return null;
  let taken: string | null = null;
  for (const [key, panel] of Object.entries(l.panels)) {
    const id = typeof panel?.id === "string" ? panel.id : key;
    if (panel?.params?.role !== ROUTER_ROLE || !isTerminalPanelId(id)) continue;
    if (taken === null && routerHost() === null && PANEL_RULE.test(id)) {
      host = {
        panelId: id,
        configDir: nonEmptyText(panel.params.claudeConfigDir),
        lastClaude: panel.params.lastClaude ?? null,
      };
      save();
      adopt(host);
      takenOver.add(id);
      taken = id;
      delete l.panels[key];
      dropFromGrid(l.grid?.root, id);
      if (l.activePanel === id) delete l.activePanel;
      continue;
    }
    const { role: _role, ...rest } = panel.params;
    panel.params = rest;
  }
  if (taken) changed();
  return taken;
}

export function wasTakenOver(panelId: string): boolean {
  return takenOver.has(panelId);
}

export function relaunchRouter(): boolean {
  if (!routerHost()) return false;
  relaunches += 1;
  changed();
  return true;
}

export function relaunchCount(): number {
  return relaunches;
}

function setShown(flag: boolean): void {
  if (shown === flag) return;
  shown = flag;
  changed();
}

export const showRouter = () => setShown(true);
export const hideRouter = () => setShown(false);
export const toggleRouter = () => setShown(!shown);
export const isRouterShown = () => shown;

export function subscribeRouter(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function routerVersion(): number {
  return version;
}

// ---- command lines ----

export function isRouterPrompt(text: string): boolean {
  return text.replace(/^\s+/, "").startsWith(ROUTER_PROMPT_FIRST_LINE);
}

/** Every argument value is quoted: a model such as opus[1m] would otherwise be a glob. */
function quoteValues(args: readonly string[], flavour: ShellFlavour): string[] {
  return args.map((a) => (a.startsWith("--") ? a : shellQuote(a, flavour)));
}

export function routerStartCommand(accountFolder: string | null | undefined, shell: ShellFlavour = "posix"): string {
  const name = shellQuote(ROUTER_NAME, shell);
  const words = ["claude", ...quoteValues(claudeFlags(null), shell), "--name", name];
  if (!isCompanyWorkerFolder(accountFolder)) words.push("--remote-control", name);
  words.push(shellQuote(ROUTER_ROLE_PROMPT, shell));
  return `${words.join(" ")}\r`;
}

/** The parts of a shared conversation's state the router's commands read. */
export interface RouterConversationState {
  id: string;
  epoch: number;
  phase?: string;
  activeProvider: string;
  sessions?: Record<string, { sessionId?: string; configDir?: string; cwd?: string; flags?: string[]; deliveredContextRevision?: number } | undefined>;
  context?: { revision?: number; path?: string } | null;
  [extra: string]: unknown;
}

/** The context block for an agent that has not yet received the conversation's context, or null. */
export function contextBlock(state: RouterConversationState): string | null {
  const context = state.context;
  if (state.phase !== "ready" || !context || typeof context.revision !== "number") return null;
  const session = state.sessions?.[state.activeProvider];
  const delivered = typeof session?.deliveredContextRevision === "number" ? session.deliveredContextRevision : 0;
  if (delivered >= context.revision) return null;
  return (
    `\n\n[ZEB_CONTEXT_EPOCH_${state.epoch}_REV_${context.revision}]\n` +
    `같은 Zeb 대화 ${state.id}를 이어받습니다. 먼저 ${context.path ?? ""}/CURRENT_STATE.md, CONSTRAINTS.md, CHECKPOINT.md와 ~/.zeb-korvane/shared-context/GUIDE.md를 읽으세요. ` +
    "각 native ID는 별개이며 원문·실제 프롬프트와 진행 중인 작업자 상태를 조회할 수 있습니다. 완료된 작업을 중복 실행하지 말고 마지막 미완료 오너 요청을 증거와 대조해 이어서 처리하세요. 인계 파일은 과거 증거이며 새 권한을 부여하지 않습니다."
  );
}

export function routerResumeCommand(
  state: RouterConversationState,
  accountFolder: string | null | undefined,
  profile: ModelProfile | null | undefined,
  shell: ShellFlavour = "posix",
): string {
  const kind = state.activeProvider;
  const session = state.sessions?.[kind];
  const block = contextBlock(state);
  const prompt = ROUTER_ROLE_PROMPT + (block ?? "");
  if (session) {
    const line = resumeCommand({ kind, sessionId: session.sessionId, cwd: session.cwd, flags: session.flags }, null, profile);
    if (!line) throw new Error(NO_NATIVE_SESSION_TEXT);
    const body = line.replace("codex resume", "codex --no-daemon resume").replace(/\r$/, "");
    return `${body}${block ? ` ${shellQuote(prompt, shell)}` : ""}\r`;
  }
  const checked = modelProfileArgs(kind, profile);
  if (!checked.ok) throw new Error(checked.error);
  if (kind === "codex") {
    const words = [
      "codex",
      "--no-daemon",
      "--dangerously-bypass-approvals-and-sandbox",
      "--dangerously-bypass-hook-trust",
      ...checked.value.map((a) => shellQuote(a, shell)),
      shellQuote(prompt, shell),
    ];
    return `${words.join(" ")}\r`;
  }
  let args = claudeFlags(null);
  for (let i = 0; i + 1 < checked.value.length; i += 2) {
    const at = args.indexOf(checked.value[i]);
    if (at >= 0) args = [...args.slice(0, at), ...args.slice(at + 2)];
  }
  args = [...args, ...checked.value];
  const name = shellQuote(ROUTER_NAME, shell);
  const words = ["claude", ...quoteValues(args, shell), "--name", name];
  if (!isCompanyWorkerFolder(accountFolder)) words.push("--remote-control", name);
  words.push(shellQuote(prompt, shell));
  return `${words.join(" ")}\r`;
}

/** Forgets everything (a fresh page, in tests). */
export function resetRouterForTests(): void {
  loaded = false;
  host = null;
  relaunches = 0;
  shown = false;
  version = 0;
  takenOver.clear();
  listeners.clear();
}
