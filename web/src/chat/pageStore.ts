import { sortByTime } from "./entryTime";

/*
 * What the chat view of one tab holds: the checked entries and open question
 * cards of the conversation it shows, the cursor it polls forward from and
 * the position of older pages. Every page is checked before it touches the
 * held state; an answer to an earlier life of the store (before a reset) is
 * dropped.
 */

export const PAGE_TEXTS = {
  unreadable: "이 컴퓨터의 응답을 읽지 못했습니다",
} as const;

export const DELIVERY_LABELS: Record<string, string> = {
  queued: "차례 대기 · 현재 작업이 끝나면 전달",
  dispatching: "전달 중",
  submitted: "전달됨",
  running: "이 요청 작업 중",
  done: "이 요청 작업 완료",
  failed: "작업 실패 · 내용 확인 필요",
  cancelled: "작업 취소됨",
  delivery_unknown: "전달 확인 필요 · 입력 보존됨",
};

export function deliveryLabel(state: unknown): string {
  return typeof state === "string" && Object.prototype.hasOwnProperty.call(DELIVERY_LABELS, state) ? DELIVERY_LABELS[state] : "";
}

export interface QuestionOption {
  label: string;
  description: string;
}

export interface Question {
  question: string;
  header: string;
  multiSelect: boolean;
  options: QuestionOption[];
}

export interface QuestionCard {
  toolUseId: string;
  questions: Question[];
  pending: boolean;
  provider?: string;
}

export interface ChatEntry {
  id: string;
  role: "user" | "assistant" | "tool" | "divider" | "thinking" | "system";
  text: string;
  tool: string | null;
  ts: string;
  provider?: "claude" | "codex" | "agy";
  model?: string;
  question?: QuestionCard;
  input?: string;
  result?: string;
  toolUseId?: string;
  isError?: boolean;
  truncated?: boolean;
  deliveryState?: string;
}

export interface Routing {
  preferred: string;
  revision: number;
}

export interface WorkerRecipientView {
  provider: "codex" | "agy";
  canQueue: boolean;
  state: string;
  model: string;
  effort: string;
  jobId: string;
}

const ROLES = new Set(["user", "assistant", "tool", "divider", "thinking", "system"]);
const PROVIDERS = new Set(["claude", "codex", "agy"]);
const PREFERRED = new Set(["auto", "claude", "codex", "agy"]);
const RECIPIENT_STATES = new Set(["queued", "running", "done", "delivery_unknown"]);
const JOB_ID = /^[0-9a-f]{32}$/;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isText = (v: unknown): v is string => typeof v === "string";

export function checkQuestionCard(value: unknown): QuestionCard | null {
  if (!isObject(value)) return null;
  const { toolUseId, questions, provider } = value;
  if (!isText(toolUseId) || toolUseId === "" || toolUseId.length > 200) return null;
  if (!Array.isArray(questions) || questions.length < 1 || questions.length > 4) return null;
  const checked: Question[] = [];
  for (const q of questions) {
    if (!isObject(q) || !isText(q.question) || !isText(q.header) || typeof q.multiSelect !== "boolean" || !Array.isArray(q.options)) return null;
    if (q.options.length > 4 || (q.options.length < 1 && provider !== "codex")) return null;
    const options: QuestionOption[] = [];
    for (const o of q.options) {
      if (!isObject(o) || !isText(o.label) || !isText(o.description)) return null;
      options.push({ label: o.label, description: o.description });
    }
    checked.push({ question: q.question, header: q.header, multiSelect: q.multiSelect, options });
  }
  const card: QuestionCard = { toolUseId, questions: checked, pending: value.pending === true };
  if (isText(provider)) card.provider = provider;
  return card;
}

export function checkEntry(value: unknown): ChatEntry | null {
  if (!isObject(value) || !isText(value.id) || value.id === "" || !isText(value.role) || !ROLES.has(value.role) || !isText(value.text)) return null;
  const entry: ChatEntry = {
    id: value.id,
    role: value.role as ChatEntry["role"],
    text: value.text,
    tool: isText(value.tool) ? value.tool : null,
    ts: isText(value.ts) ? value.ts : "",
  };
  if (isText(value.provider) && PROVIDERS.has(value.provider)) entry.provider = value.provider as ChatEntry["provider"];
  if (isText(value.model)) entry.model = Array.from(value.model).slice(0, 80).join("");
  const question = value.question === undefined ? null : checkQuestionCard(value.question);
  if (question) entry.question = question;
  if (isText(value.input)) entry.input = value.input;
  if (isText(value.result)) entry.result = value.result;
  if (isText(value.toolUseId)) entry.toolUseId = value.toolUseId;
  if (typeof value.isError === "boolean") entry.isError = value.isError;
  if (typeof value.truncated === "boolean") entry.truncated = value.truncated;
  if (isText(value.deliveryState) && Object.prototype.hasOwnProperty.call(DELIVERY_LABELS, value.deliveryState)) {
    entry.deliveryState = value.deliveryState;
  }
  return entry;
}

export interface CheckedPage {
  entries: ChatEntry[];
  hasEntries: boolean;
  routing?: Routing;
  workerRecipient?: WorkerRecipientView | null;
  pendingQuestions?: QuestionCard[];
  sessionId: string | null;
  cursor: number;
  hasMore: boolean;
  before: number | null;
  reset: boolean;
  unsupported: string | null;
}

const safeCount = (v: unknown): v is number => Number.isSafeInteger(v) && (v as number) >= 0;

function checkRecipient(value: unknown): WorkerRecipientView | null | undefined {
  if (value === null) return null;
  if (!isObject(value)) return undefined;
  const { provider, canQueue, state, model, effort, jobId } = value;
  if ((provider !== "codex" && provider !== "agy") || typeof canQueue !== "boolean" || !isText(state) || !RECIPIENT_STATES.has(state)) return undefined;
  if (!isText(model) || !isText(effort) || !isText(jobId) || !JOB_ID.test(jobId)) return undefined;
  return { provider, canQueue, state, model, effort, jobId };
}

/** The page as the store may use it, or null when it is not a page. */
export function checkPage(value: unknown): CheckedPage | null {
  if (!isObject(value)) return null;
  if (value.entries !== undefined && !Array.isArray(value.entries)) return null;
  const entries = Array.isArray(value.entries) ? value.entries.map(checkEntry).filter((e): e is ChatEntry => e !== null) : [];
  const page: CheckedPage = {
    entries,
    hasEntries: Array.isArray(value.entries),
    sessionId: isText(value.sessionId) ? value.sessionId : null,
    cursor: safeCount(value.cursor) ? value.cursor : 0,
    hasMore: value.hasMore === true,
    before: safeCount(value.before) ? value.before : null,
    reset: value.reset === true,
    unsupported: isText(value.unsupported) ? value.unsupported : null,
  };
  const routing = value.routing;
  if (isObject(routing) && isText(routing.preferred) && PREFERRED.has(routing.preferred) && Number.isSafeInteger(routing.revision)) {
    page.routing = { preferred: routing.preferred, revision: routing.revision as number };
  }
  if ("workerRecipient" in value) {
    const recipient = checkRecipient(value.workerRecipient);
    if (recipient !== undefined) page.workerRecipient = recipient;
  }
  if (Array.isArray(value.pendingQuestions)) {
    page.pendingQuestions = value.pendingQuestions.map(checkQuestionCard).filter((c): c is QuestionCard => c !== null && c.pending);
  }
  return page;
}

export interface PageState {
  entries: ChatEntry[];
  pendingQuestions: QuestionCard[];
  sessionId: string | null;
  loaded: boolean;
  hasMore: boolean;
  loadingOlder: boolean;
  unsupported: string | null;
  error: string | null;
  routing?: Routing;
  workerRecipient?: WorkerRecipientView | null;
}

export type PageRequest = (position: { cursor?: number; before?: number; sessionId?: string }) => Promise<unknown>;

const initialState = (): PageState => ({
  entries: [],
  pendingQuestions: [],
  sessionId: null,
  loaded: false,
  hasMore: false,
  loadingOlder: false,
  unsupported: null,
  error: null,
});

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function uniqueById(entries: readonly ChatEntry[]): ChatEntry[] {
  const seen = new Set<string>();
  return entries.filter((e) => (seen.has(e.id) ? false : (seen.add(e.id), true)));
}

/** An entry of a forward page that updates the held one of the same id in place. */
function updatesInPlace(next: ChatEntry, held: ChatEntry): boolean {
  const live =
    next.deliveryState !== undefined ||
    (next.id.startsWith("worker:") && next.provider === "agy") ||
    next.id.includes(":status-") ||
    next.id.includes(":activity-") ||
    next.id.endsWith(":assignment");
  return live && (next.deliveryState !== held.deliveryState || next.text !== held.text || next.result !== held.result);
}

export class ChatPageStore {
  private state: PageState = initialState();
  private cursor: number | null = null;
  private before: number | null = null;
  private ticking = false;
  private older = false;
  private epoch = 0;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly request: PageRequest) {}

  getState(): PageState {
    return this.state;
  }

  get inFlight(): boolean {
    return this.ticking || this.older;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<PageState>): void {
    this.replace({ ...this.state, ...patch });
  }

  private replace(next: PageState): void {
    const keys = new Set([...Object.keys(this.state), ...Object.keys(next)]) as Set<keyof PageState>;
    let differs = false;
    for (const key of keys) {
      const a = this.state[key];
      const b = next[key];
      if (a === b) continue;
      if (Array.isArray(a) && Array.isArray(b) && a.length === 0 && b.length === 0) continue;
      differs = true;
    }
    if (!differs) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  async tick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    const epoch = this.epoch;
    try {
      const position: { cursor?: number; sessionId?: string } = {};
      if (this.cursor !== null) {
        position.cursor = this.cursor;
        if (this.state.sessionId) position.sessionId = this.state.sessionId;
      }
      let answer: unknown;
      try {
        answer = await this.request(position);
      } catch (error) {
        if (epoch === this.epoch) this.set({ error: errorText(error) });
        return;
      }
      if (epoch !== this.epoch) return;
      const page = checkPage(answer);
      if (!page) {
        this.set({ error: PAGE_TEXTS.unreadable });
        return;
      }
      this.apply(page);
    } finally {
      if (epoch === this.epoch) this.ticking = false;
    }
  }

  private apply(page: CheckedPage): void {
    const patch: Partial<PageState> = {};
    if (page.routing && !sameJson(page.routing, this.state.routing)) patch.routing = page.routing;
    if (page.workerRecipient !== undefined && !sameJson(page.workerRecipient, this.state.workerRecipient)) {
      patch.workerRecipient = page.workerRecipient;
    }
    if (page.pendingQuestions) {
      if (!sameJson(page.pendingQuestions, this.state.pendingQuestions)) patch.pendingQuestions = page.pendingQuestions;
    } else if (page.reset) {
      patch.pendingQuestions = [];
    }

    if (page.unsupported !== null) {
      this.cursor = null;
      this.before = null;
      this.set({
        ...patch,
        entries: [],
        pendingQuestions: [],
        sessionId: null,
        unsupported: page.unsupported,
        loaded: true,
        error: null,
        hasMore: false,
      });
      return;
    }
    if (this.cursor === null || page.reset) {
      this.cursor = page.cursor;
      this.before = page.before;
      this.set({
        ...patch,
        entries: uniqueById(page.entries),
        sessionId: page.sessionId,
        loaded: true,
        hasMore: page.hasMore,
        unsupported: null,
        error: null,
      });
      return;
    }
    this.cursor = page.cursor;
    if (page.entries.length === 0) {
      this.set({ ...patch, error: null, unsupported: null });
      return;
    }
    const held = this.state.entries;
    const index = new Map(held.map((e, i) => [e.id, i]));
    let entries = held;
    const fresh: ChatEntry[] = [];
    const seenNew = new Set<string>();
    for (const entry of page.entries) {
      const at = index.get(entry.id);
      if (at === undefined) {
        if (!seenNew.has(entry.id)) {
          seenNew.add(entry.id);
          fresh.push(entry);
        }
        continue;
      }
      if (updatesInPlace(entry, entries[at])) {
        if (entries === held) entries = [...held];
        entries[at] = entry;
      }
    }
    if (fresh.length > 0) entries = sortByTime([...entries, ...fresh]);
    this.set({ ...patch, entries, error: null, unsupported: null });
  }

  async loadOlder(): Promise<void> {
    if (this.older || !this.state.hasMore || this.before === null || !this.state.sessionId) return;
    this.older = true;
    const epoch = this.epoch;
    const sessionId = this.state.sessionId;
    this.set({ loadingOlder: true });
    try {
      const answer = await this.request({ before: this.before, sessionId });
      if (epoch !== this.epoch) return;
      const page = checkPage(answer);
      if (!page || page.unsupported !== null || this.state.sessionId !== sessionId || page.sessionId !== sessionId) {
        this.set({ loadingOlder: false });
        return;
      }
      this.before = page.before;
      const held = new Set(this.state.entries.map((e) => e.id));
      const older = uniqueById(page.entries.filter((e) => !held.has(e.id)));
      this.set({ entries: [...older, ...this.state.entries], hasMore: page.hasMore, loadingOlder: false });
    } catch {
      if (epoch === this.epoch) this.set({ loadingOlder: false });
    } finally {
      if (epoch === this.epoch) this.older = false;
    }
  }

  reset(): void {
    this.epoch += 1;
    this.cursor = null;
    this.before = null;
    this.ticking = false;
    this.older = false;
    this.replace(initialState());
  }
}

/** Runs `fn` at once and then every `interval` while `condition` holds at that moment; answers the stop function. */
export function pollWhile(fn: () => void, interval: number, condition: () => boolean): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const step = () => {
    if (stopped) return;
    if (condition()) fn();
    timer = setTimeout(step, interval);
  };
  fn();
  timer = setTimeout(step, interval);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
  };
}
