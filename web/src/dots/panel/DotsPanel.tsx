"use client";

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Mic, Monitor, Phone, X } from "lucide-react";
import { isDesktopShell } from "@/bridge/invoke";
import { onWorkspaceEvent } from "@/bridge/workspaceEvents";
import type { ChatEntry } from "@/chat/pageStore";
import { submitAnswer } from "@/chat/questionAnswers";
import { useI18n } from "@/i18n/useI18n";
import { accountLabel } from "@/automation/quota";
import { safeSend, MAX_MESSAGE_CHARS } from "@/automation/safeSend";
import { isRouterPanel, showRouter } from "@/router/routerTab";
import { selectRecipient } from "@/conversation/workerConversation";
import { tabStore } from "@/tabs/store";
import { rememberedTabFolder } from "@/tabs/folders";
import type { TabActivity, TabHandle } from "@/tabs/types";
import { CopyableText } from "@/ui/CopyableText";
import { useDraft } from "@/ui/drafts";
import { hasTextSelection } from "@/ui/selection";
import { showToast } from "@/ui/toasts";
import { DOT_ACCESSORIES, DOT_COLORS, DOT_SHAPES, ROUTER_TITLE, contrastInk, identityFor, identityVersion, saveIdentity, subscribeIdentity, type DotIdentity } from "../identity";
import { OfficeView } from "../office/OfficeView";
import type { DotState, OfficeMember } from "../officeMember";
import { dotsStorage, readEntry } from "../store";
import { WalletCard } from "../room/WalletCard";
import { useDotProfiles } from "../useDotProfiles";
import { notifyWallets, subscribeWallets, syncProgressKeys, walletFor, walletVersion } from "../wallet";
import { useDotVoice } from "../voice/playback";
import { SpeakingMark, VoicePicker, VoiceToggle } from "../voice/VoiceControls";
import { chiefOf, countStates, dotStateOf, isBackgroundWork, statusLine, toolLabel } from "./dotState";
import { ChatEntryView, DotAvatar, QuestionCard, ResultsView, ScreenText, ToolFold } from "./parts";
import { RoomSheet } from "../room/RoomSheet";
import { progressKeyOf } from "../profile";
import { foldTools, mergeToolResults, runningTool, useChatState } from "./useChatState";
import { openNewTerminal } from "./workspaceActions";
import { useFollowOutput } from "./followOutput";
import "./dots.css";

/*
 * Every terminal panel of the workspace as a Dot: its face and state, its
 * conversation and questions, its terminal screen, its looks and voice. The
 * panel keeps nothing of its own beyond the view choice and the greeting
 * marks: everything else is worked out on each draw from the tab registry,
 * the screen activity and the identity store.
 */

export const VIEW_KEY = "zeb-dots-view";
export const GREET_PREFIX = "zeb-dots-greet:";
export const SCREEN_LINES = 160;
export const SCREEN_MS = 750;
const NARROW = "(max-width:980px)";
const ASSISTANT = /ZEB\s*KORV/i;

interface Disposable {
  dispose(): void;
}

export interface DotsContainerApi {
  getPanel(id: string): { id: string; title?: string; params?: Record<string, unknown>; api: { setActive(): void } } | undefined;
  onDidLayoutChange?(listener: () => void): Disposable;
}

export interface DotsHostApi {
  id: string;
  close(): void;
  setTitle?(title: string): void;
  isVisible?: boolean;
  onDidVisibilityChange?(listener: (event: { isVisible: boolean }) => void): Disposable;
}

export interface DotsPanelProps {
  containerApi: DotsContainerApi;
  api: DotsHostApi;
  onLeave?: () => void;
}

export interface DotItem {
  entry: TabHandle;
  panel: ReturnType<DotsContainerApi["getPanel"]>;
  title: string;
  cli: string;
  identity: DotIdentity;
  state: DotState;
  activity: TabActivity;
  folder: string;
}

const greeted = new Set<string>();
const wasGreeted = (panelId: string) => greeted.has(panelId) || readEntry(GREET_PREFIX + panelId) === "seen";

function storeEntry(key: string, value: string): void {
  try {
    dotsStorage()?.setItem(key, value);
  } catch {
    // The view still follows the choice for this page.
  }
}

function lastSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? "";
}

function useNarrow(query: string): boolean {
  const [match, setMatch] = useState(() => typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(query).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const list = window.matchMedia(query);
    const update = () => setMatch(list.matches);
    update();
    list.addEventListener?.("change", update);
    return () => list.removeEventListener?.("change", update);
  }, [query]);
  return match;
}

function itemOf(entry: TabHandle, containerApi: DotsContainerApi, router: boolean): DotItem {
  const panel = router ? undefined : containerApi.getPanel(entry.panelId);
  const params = (panel?.params ?? {}) as { startCwd?: string };
  const agent = entry.agent ?? null;
  const folder = agent?.cwd || rememberedTabFolder(entry.panelId) || params.startCwd || "";
  const panelTitle = (panel?.title ?? "").trim();
  const title = router ? ROUTER_TITLE : panelTitle || identityFor(entry.panelId, "").name;
  const activity = tabStore.activityOf(entry.panelId);
  return {
    entry,
    panel,
    title,
    cli: agent?.kind || entry.delegated?.kind || (router ? "claude" : "shell"),
    identity: identityFor(entry.panelId, title, folder),
    state: dotStateOf(entry, activity),
    activity,
    folder,
  };
}

export function DotsPanel({ containerApi, api, onLeave }: DotsPanelProps) {
  const { t } = useI18n();
  const desktop = isDesktopShell();
  if (!desktop) return <div className="dots-panel dots-desktop-only">{t("pg_desktop")}</div>;
  return <DotsPanelBody containerApi={containerApi} api={api} onLeave={onLeave} />;
}

function DotsPanelBody({ containerApi, api, onLeave }: DotsPanelProps) {
  const { t, tf } = useI18n();
  useSyncExternalStore(tabStore.subscribe, tabStore.version, tabStore.version);
  useSyncExternalStore(tabStore.subscribeActivity, tabStore.activityVersion, tabStore.activityVersion);
  useSyncExternalStore(subscribeIdentity, identityVersion, identityVersion);
  useSyncExternalStore(subscribeWallets, walletVersion, walletVersion);
  const [, setLayoutTick] = useState(0);
  useEffect(() => {
    const sub = containerApi.onDidLayoutChange?.(() => setLayoutTick((n) => n + 1));
    return () => sub?.dispose();
  }, [containerApi]);

  const [visible, setVisible] = useState(api.isVisible ?? true);
  useEffect(() => {
    api.setTitle?.(t("pg_title"));
    const sub = api.onDidVisibilityChange?.((e) => setVisible(e.isVisible));
    return () => sub?.dispose();
    // The title is set once, on mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [api]);

  const [view, setView] = useState<"office" | "list">(() => (readEntry(VIEW_KEY) === "list" ? "list" : "office"));
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [listMenu, setListMenu] = useState(false);
  const [pcShownNarrow, setPcShownNarrow] = useState(false);
  const [pcHidden, setPcHidden] = useState(false);
  const [sheet, setSheet] = useState<null | "now" | "done" | "look">(null);
  const [room, setRoom] = useState<{ id: string; editing: boolean } | null>(null);
  const [callNote, setCallNote] = useState(false);
  const [sending, setSending] = useState(false);
  const [feedback, setFeedback] = useState<string | null>(null);
  const [screen, setScreen] = useState("");
  const [sheetFeedback, setSheetFeedback] = useState<string | null>(null);
  const [, setGreetTick] = useState(0);
  const desks = useRef(new Map<string, string>()).current;
  const narrow = useNarrow(NARROW);
  const oneColumn = useNarrow("(max-width:720px)");
  const focusBefore = useRef<HTMLElement | null>(null);
  const headRef = useRef<HTMLButtonElement>(null);
  const sheetRef = useRef<HTMLDivElement>(null);
  const chatEnd = useRef<HTMLDivElement>(null);

  const records = tabStore.list();
  const items = records.filter((r) => !isRouterPanel(r.panelId) && containerApi.getPanel(r.panelId)).map((r) => itemOf(r, containerApi, false));
  const routerRecord = records.find((r) => isRouterPanel(r.panelId) && !items.some((i) => i.entry.panelId === r.panelId));
  const routerItem = routerRecord ? itemOf(routerRecord, containerApi, true) : null;
  const selected = items.find((i) => i.entry.panelId === selectedId) ?? items[0] ?? null;
  const selectedPanel = selected?.entry.panelId ?? null;

  // Each Dot's project key follows its folder and title, learned on every
  // draw so this draw already finds the wallets; a changed key carries the
  // project's coins and room along, and what that stored is announced after
  // the draw.
  const officeItems = [...items, ...(routerItem ? [routerItem] : [])];
  const keysStored = syncProgressKeys(officeItems.map((i) => ({ id: i.entry.panelId, cwd: i.folder, title: i.title })));
  useEffect(() => {
    if (keysStored) notifyWallets();
  });

  const profiles = useDotProfiles(
    useMemo(() => [...items.map((i) => i.entry.panelId), ...(routerItem ? [routerItem.entry.panelId] : [])], [items, routerItem]),
    visible,
  );
  // A Dot resting with nothing known of its agent has not been seen yet: a
  // page that opens before its tabs' agents are known (after a reload) would
  // otherwise announce every question that was already waiting.
  const voice = useDotVoice(
    items.filter((i) => i.entry.agent || i.state !== "rest").map((i) => ({ panelId: i.entry.panelId, state: i.state })),
    visible,
  );

  const chatOn = visible && !!selected && (view === "list" || drawerOpen);
  const chat = useChatState(selectedPanel, selected?.entry.agent?.sessionId ?? null, chatOn, chatOn);
  const entries = useMemo(() => mergeToolResults(chat.state.entries), [chat.state.entries]);
  const running = runningTool(entries);
  const worker = chat.state.workerRecipient ?? null;

  // A change of the selected Dot clears the feedback and the call note and scrolls to the end again.
  useEffect(() => {
    setFeedback(null);
    setCallNote(false);
    chatEnd.current?.scrollIntoView?.({ block: "end" });
  }, [selectedPanel]);

  const pcVisible = narrow ? pcShownNarrow : !pcHidden;
  const screenOn = visible && !!selected && pcVisible && (view === "list" || drawerOpen);
  useEffect(() => {
    if (!screenOn || !selectedPanel) {
      setScreen("");
      return;
    }
    const read = () => {
      if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
      const record = tabStore.get(selectedPanel);
      setScreen(record?.screenText?.(SCREEN_LINES) ?? "");
    };
    read();
    const timer = setInterval(read, SCREEN_MS);
    return () => clearInterval(timer);
  }, [screenOn, selectedPanel]);
  const screenBox = useFollowOutput<HTMLDivElement>(screen, selectedPanel);

  const closeDrawer = useCallback(() => {
    if (hasTextSelection()) return;
    setDrawerOpen(false);
    setSheet(null);
    setCallNote(false);
    focusBefore.current?.focus?.();
  }, []);

  const selectDot = useCallback((id: string, openDrawer: boolean) => {
    if (isRouterPanel(id)) {
      showRouter();
      return;
    }
    focusBefore.current = document.activeElement as HTMLElement | null;
    setSelectedId(id);
    setSheet(null);
    setListMenu(false);
    if (openDrawer) {
      setPcHidden(true);
      setDrawerOpen(true);
    }
  }, []);

  useEffect(
    () =>
      onWorkspaceEvent("zeb-dots-select", (id) => {
        if (typeof id !== "string") return;
        setSelectedId(id);
        setSheet(null);
        setDrawerOpen(true);
      }),
    [],
  );

  const switchView = (next: "office" | "list") => {
    storeEntry(VIEW_KEY, next);
    setView(next);
    setDrawerOpen(false);
  };

  const takeOver = (item: DotItem | null) => {
    if (!item) return;
    item.panel?.api.setActive();
    tabStore.focus(item.entry.panelId);
    onLeave?.();
  };

  const statusOf = (item: DotItem, isSelected: boolean) =>
    statusLine(
      {
        state: item.state,
        record: item.entry,
        activity: item.activity,
        worker: isSelected ? worker : null,
        runningTool: isSelected && running ? { tool: running.tool, text: running.text } : null,
      },
      t,
      tf,
    );

  const counts = countStates(items.map((i) => i.state));
  const chief = chiefOf(items);
  const accent = selected?.identity.color ?? DOT_COLORS[0];

  const members: OfficeMember[] = officeItems.map((item) => {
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

  const onRootKey = (e: ReactKeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    if (sheet) {
      e.preventDefault();
      setSheet(null);
      headRef.current?.focus();
      return;
    }
    if (room) return;
    if (drawerOpen) {
      e.preventDefault();
      closeDrawer();
      return;
    }
    const target = e.target as HTMLElement;
    if (target.closest("input, textarea, select")) return;
    if (onLeave) {
      e.preventDefault();
      api.close();
    }
  };

  const list = (
    <nav className="dot-list" aria-label={t("pg_title")} data-menu={oneColumn && listMenu ? "open" : undefined}>
      <header className="dot-list-head">
        <strong>{t("pg_my_dots")}</strong>
        <VoiceToggle enabled={voice.enabled} onChange={voice.setEnabled} />
        <button type="button" aria-label={t("pg_office_view")} onClick={() => switchView("office")}>
          {t("pg_office")}
        </button>
        <button type="button" onClick={() => openNewTerminal()}>
          {t("pg_new_dot")}
        </button>
      </header>
      {items.length === 0 ? (
        <div className="dot-empty">
          <p>{t("pg_empty")}</p>
          <button type="button" onClick={() => openNewTerminal()}>
            {t("pg_new_dot")}
          </button>
        </div>
      ) : (
        <ul>
          {items.map((item) => {
            const isSelected = item === selected;
            const line = statusOf(item, isSelected);
            const folderName = lastSegment(item.folder);
            const questions = item.state === "ask" ? (isSelected ? Math.max(1, chat.state.pendingQuestions.length) : 1) : 0;
            return (
              <li key={item.entry.panelId} className="dot-row" data-panel-id={item.entry.panelId} data-state={item.state}>
                <button
                  type="button"
                  className="dot-row-main"
                  aria-current={isSelected ? "true" : undefined}
                  aria-label={`${item.title} · ${item.cli} · ${line}`}
                  style={{ ["--c" as string]: item.identity.color }}
                  onClick={() => {
                    if (hasTextSelection()) return;
                    setSelectedId(item.entry.panelId);
                    setListMenu(false);
                    setSheet(null);
                  }}
                >
                  <span className="dot-row-face">
                    <DotAvatar identity={item.identity} state={item.state} />
                    <SpeakingMark active={voice.speaking === item.entry.panelId} />
                  </span>
                  <span className="dot-row-text">
                    <strong className="dot-name">{item.title}</strong>
                    <small className="dot-sub">{[folderName && folderName !== item.title ? folderName : null, item.cli].filter(Boolean).join(" · ")}</small>
                    <small className="dot-status">{line}</small>
                  </span>
                  {item.state === "ask" ? (
                    <span className="dot-badge dot-badge-ask" aria-label={t("pg_ask")}>
                      {questions}
                    </span>
                  ) : item.state === "work" ? (
                    <span className="dot-badge dot-badge-busy" aria-hidden="true" />
                  ) : null}
                </button>
                <button
                  type="button"
                  className="dot-row-room"
                  aria-label={tf("pg_room_title", { name: item.title })}
                  title={t("pg_room_visit")}
                  onClick={() => setRoom({ id: item.entry.panelId, editing: false })}
                >
                  ⌂
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <footer className="dot-list-foot">
        {chief ? (
          <p className="dot-chief">
            <strong>{t("pg_chief")}</strong> {tf("pg_chief_note", { name: chief.title })}
          </p>
        ) : null}
        <p className="dot-counts" aria-live="polite">
          {[tf("pg_work_count", { n: counts.work }), tf("pg_ask_count", { n: counts.ask }), tf("pg_queue_count", { n: counts.queue })].join(" · ")}
        </p>
      </footer>
    </nav>
  );

  const conversation = selected ? (
    <Conversation
      item={selected}
      view={view}
      overlay={!!onLeave}
      status={statusOf(selected, true)}
      chat={chat}
      entries={entries}
      items={items}
      sending={sending}
      setSending={setSending}
      feedback={feedback}
      setFeedback={setFeedback}
      callNote={callNote}
      setCallNote={setCallNote}
      headRef={headRef}
      chatEnd={chatEnd}
      narrow={narrow}
      onClose={() => api.close()}
      onList={() => setListMenu((m) => !m)}
      onProfile={() => setSheet("now")}
      onComputer={() => (narrow ? setPcShownNarrow((s) => !s) : setPcHidden((h) => !h))}
      onTakeOver={takeOver}
      onShowComputer={() => (narrow ? setPcShownNarrow(true) : setPcHidden(false))}
    />
  ) : (
    <section className="dot-chat dot-chat-empty">
      <p>{t("pg_select")}</p>
    </section>
  );

  const computer =
    selected && pcVisible ? (
      <section className="dot-pc" aria-label={tf("pg_computer", { name: selected.title })}>
        <header>
          <span className="dot-chip">{tf("pg_computer", { name: selected.title })}</span>
          <span className="dot-pc-folder">{selected.folder || t("pg_unknown")}</span>
          <button type="button" aria-label={t("pg_close")} onClick={() => (narrow ? setPcShownNarrow(false) : setPcHidden(true))}>
            ×
          </button>
        </header>
        {!wasGreeted(selected.entry.panelId) ? (
          <div className="dot-greet">
            <p>{t("pg_greet")}</p>
            <button
              type="button"
              aria-label={t("pg_close")}
              onClick={() => {
                greeted.add(selected.entry.panelId);
                storeEntry(GREET_PREFIX + selected.entry.panelId, "seen");
                setGreetTick((n) => n + 1);
              }}
            >
              ×
            </button>
          </div>
        ) : null}
        <div className="dot-screen" ref={screenBox.ref} onScroll={screenBox.onScroll}>
          {screen ? (
            <CopyableText text={screen}>
              <ScreenText text={screen} />
            </CopyableText>
          ) : (
            <p className="dot-muted">{t("pg_no_screen")}</p>
          )}
        </div>
        <footer className="dot-pc-control">
          <span>{selected.entry.userDraft?.() ? t("pg_draft_control") : tf("pg_control", { name: selected.title })}</span>
          <button type="button" onClick={() => takeOver(selected)}>
            {t("pg_takeover")}
          </button>
        </footer>
      </section>
    ) : null;

  const rootStyle = { ["--c" as string]: accent, ["--on-c" as string]: contrastInk(accent) };
  return (
    <div
      className={`dots-panel dots-${view}${narrow ? " dots-narrow" : ""}${oneColumn ? " dots-one-column" : ""}`}
      style={rootStyle}
      onKeyDown={onRootKey}
      data-view={view}
      data-chat-open={drawerOpen ? "" : undefined}
      data-pc-visible={drawerOpen && pcVisible ? "" : undefined}
    >
      {view === "office" ? (
        <>
          <header className="dot-office-bar">
            <h2>{t("pg_office")}</h2>
            <span aria-live="polite">{[tf("pg_work_count", { n: counts.work }), tf("pg_ask_count", { n: counts.ask }), tf("pg_queue_count", { n: counts.queue })].join(" · ")}</span>
            <VoiceToggle enabled={voice.enabled} onChange={voice.setEnabled} />
            <button type="button" onClick={() => switchView("list")}>
              {t("pg_list_view")}
            </button>
            <button type="button" aria-label={t("pg_close")} onClick={() => api.close()}>
              ×
            </button>
          </header>
          <OfficeView
            members={members}
            onSelect={(id) => selectDot(id, true)}
            onRoom={(id) => setRoom({ id, editing: false })}
            speaking={voice.speaking}
            onVoice={voice.speak}
            desks={desks}
          />
          {drawerOpen && selected ? (
            <>
              {narrow ? <div className="dot-backdrop" onClick={closeDrawer} /> : null}
              <aside className="dot-drawer" role={narrow ? "dialog" : "region"} aria-modal={narrow ? true : undefined} aria-label={selected.title}>
                <div className="dot-drawer-bar">
                  <button type="button" aria-label={t("pg_chat_close")} onClick={closeDrawer}>
                    <X size={16} aria-hidden="true" />
                  </button>
                </div>
                <div className="dot-drawer-body">
                  {conversation}
                  {computer}
                </div>
              </aside>
            </>
          ) : null}
        </>
      ) : (
        <div className="dot-list-view">
          {!oneColumn || listMenu ? list : null}
          {conversation}
          {computer}
        </div>
      )}
      {sheet && selected ? (
        <ProfileSheet
          sheetRef={sheetRef}
          item={selected}
          done={profiles[selected.entry.panelId]?.done}
          tab={sheet}
          onTab={setSheet}
          status={statusOf(selected, true)}
          entries={entries}
          feedback={sheetFeedback}
          setFeedback={setSheetFeedback}
          onSpeak={voice.speak}
          onClose={() => {
            setSheet(null);
            headRef.current?.focus();
          }}
          onRoom={() => {
            setSheet(null);
            setRoom({ id: selected.entry.panelId, editing: true });
          }}
        />
      ) : null}
      {room ? <PanelRoom room={room} items={routerItem ? [...items, routerItem] : items} done={profiles[room.id]?.done} onClose={() => setRoom(null)} /> : null}
    </div>
  );
}

interface ConversationProps {
  item: DotItem;
  view: "office" | "list";
  overlay: boolean;
  status: string;
  chat: ReturnType<typeof useChatState>;
  entries: ReturnType<typeof mergeToolResults>;
  items: DotItem[];
  sending: boolean;
  setSending: (flag: boolean) => void;
  feedback: string | null;
  setFeedback: (text: string | null) => void;
  callNote: boolean;
  setCallNote: (flag: boolean | ((f: boolean) => boolean)) => void;
  headRef: React.RefObject<HTMLButtonElement | null>;
  chatEnd: React.RefObject<HTMLDivElement | null>;
  narrow: boolean;
  onClose: () => void;
  onList: () => void;
  onProfile: () => void;
  onComputer: () => void;
  onTakeOver: (item: DotItem | null) => void;
  onShowComputer: () => void;
}

function previousEntry(groups: readonly (ChatEntry | ChatEntry[])[], index: number): ChatEntry | undefined {
  const before = groups[index - 1];
  return before === undefined ? undefined : Array.isArray(before) ? before[before.length - 1] : before;
}

const RECIPIENT_NAMES: Record<string, string> = { claude: "Claude", codex: "Codex", agy: "Gemini" };

function Conversation(props: ConversationProps) {
  const { t, tf } = useI18n();
  const { item, chat, entries, sending, setSending, feedback, setFeedback } = props;
  const state = chat.state;
  const panelId = item.entry.panelId;
  const draftKey = `${panelId}:${state.sessionId ?? item.entry.agent?.sessionId ?? "shell"}`;
  const [draft, setDraft] = useDraft(draftKey);
  const worker = state.workerRecipient ?? null;
  const [recipientBusy, setRecipientBusy] = useState(false);
  const blocked = worker ? !worker.canQueue : item.state === "error";
  const supported = item.cli === "claude" || item.cli === "codex";
  const label = tf("pg_message", { name: item.title });
  const placeholder = state.routing
    ? `${RECIPIENT_NAMES[state.routing.preferred] ?? "담당 AI"}에게 메시지 보내기`
    : worker
      ? "작업 중인 AI에게 추가 요청"
      : label;
  const canSend = draft.trim() !== "" && !sending && !recipientBusy && !blocked;
  const talkTarget = props.items.find((i) => ASSISTANT.test(i.title));

  // Follow new entries while the person is near the end.
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const box = list.current;
    if (!box) return;
    if (box.scrollHeight - box.scrollTop - box.clientHeight <= 48) props.chatEnd.current?.scrollIntoView?.({ block: "end" });
  }, [entries.length, props.chatEnd]);

  const send = async () => {
    if (!canSend) return;
    const text = draft;
    setSending(true);
    try {
      const result = await safeSend(item.entry, text, {
        list: () => tabStore.list(),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        routingRevision: state.routing?.revision,
        onError: (message) => tabStore.setNotice(panelId, message),
      });
      setDraft("");
      if (tabStore.get(panelId)) setFeedback(result.queued ? t("pg_queued") : t("pg_sent"));
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      setFeedback(message);
      if (message.includes("입력 일부")) setDraft("");
    } finally {
      setSending(false);
    }
  };

  const prompt = state.pendingQuestions[0] ?? null;
  const groups = foldTools(entries);

  // The conversation's recipient: while a change is saved the composer waits.
  const chooseRecipient = async (preferred: string) => {
    setRecipientBusy(true);
    try {
      await selectRecipient(panelId, preferred, state.routing?.revision);
      chat.retry();
    } catch (e) {
      setFeedback(e instanceof Error ? e.message : String(e));
    } finally {
      setRecipientBusy(false);
    }
  };

  return (
    <section className="dot-chat" aria-label={item.title}>
      <header className="dot-chat-top">
        {props.overlay && props.view === "list" ? (
          <button type="button" aria-label={t("pg_close")} onClick={props.onClose}>
            ×
          </button>
        ) : null}
        {props.view === "list" ? (
          <button type="button" onClick={props.onList}>
            {t("pg_list")}
          </button>
        ) : null}
        <button type="button" ref={props.headRef} className="dot-head" aria-label={t("pg_profile")} onClick={props.onProfile}>
          <DotAvatar identity={item.identity} state={item.state} size={74} />
          <span className={`dot-pill${item.state === "work" || item.state === "queue" ? " dot-pill-live" : ""}`}>
            <strong>{item.title}</strong> <span className="dot-status">{props.status}</span>
          </span>
        </button>
        <button type="button" aria-label={tf("pg_computer", { name: item.title })} onClick={props.onComputer}>
          <Monitor size={16} aria-hidden="true" />
        </button>
        <button type="button" aria-label={t("pg_call")} onClick={() => props.setCallNote((n) => !n)}>
          <Phone size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="dot-messages" ref={list}>
        <p className="dot-note">{[item.title, item.cli].join(" · ")}</p>
        {!supported || state.unsupported ? (
          <div className="dot-unsupported">
            <p>{t("pg_unsupported")}</p>
            {state.unsupported ? <p className="dot-muted">{state.unsupported}</p> : null}
            <button type="button" onClick={props.onShowComputer}>
              {t("pg_focus")}
            </button>
          </div>
        ) : (
          <>
            {state.hasMore ? (
              <button type="button" disabled={state.loadingOlder} onClick={chat.loadOlder}>
                {t("pg_older")}
              </button>
            ) : null}
            {!state.loaded && !state.error ? <p className="dot-muted">{t("pg_loading")}</p> : null}
            {groups.map((group, i) =>
              Array.isArray(group) ? (
                <ToolFold key={group[0].id} items={group} panelId={panelId} cwd={item.folder} />
              ) : (
                <ChatEntryView key={group.id} entry={group} previous={previousEntry(groups, i)} />
              ),
            )}
            {state.loaded && entries.length === 0 ? <p className="dot-muted">{t("pg_no_chat")}</p> : null}
            {prompt ? (
              <QuestionCard
                key={prompt.toolUseId}
                prompt={prompt}
                disabled={item.state !== "ask" || !state.sessionId}
                onAnswer={(answers) => submitAnswer(item.entry, state.sessionId!, prompt.toolUseId, answers)}
              />
            ) : null}
            {state.error ? (
              <div role="alert" className="dot-error">
                {t("pg_results_failed")}
                <button type="button" onClick={chat.retry}>
                  {t("pg_retry")}
                </button>
              </div>
            ) : null}
          </>
        )}
        <div ref={props.chatEnd} />
      </div>
      {props.callNote ? (
        <div className="dot-call-note">
          <p>{t("pg_voice")}</p>
          {talkTarget ? (
            <button type="button" onClick={() => props.onTakeOver(talkTarget)}>
              {t("pg_talk")}
            </button>
          ) : null}
        </div>
      ) : null}
      {item.entry.notice || feedback ? (
        <p role="status" className="dot-feedback">
          {item.entry.notice || feedback}
        </p>
      ) : null}
      {state.routing ? (
        <label className="dot-routing">
          받을 AI
          <select aria-label="받을 AI" value={state.routing.preferred} disabled={sending || recipientBusy} onChange={(e) => void chooseRecipient(e.target.value)}>
            <option value="auto">자동</option>
            <option value="claude">Claude</option>
            <option value="codex">Codex</option>
            <option value="agy">Gemini</option>
          </select>
        </label>
      ) : null}
      <form
        className="dot-composer"
        onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}
      >
        <input
          aria-label={label}
          placeholder={placeholder}
          maxLength={MAX_MESSAGE_CHARS}
          value={draft}
          disabled={sending || recipientBusy || blocked}
          onChange={(e) => setDraft(e.target.value.slice(0, MAX_MESSAGE_CHARS))}
          onKeyDown={(e) => {
            // Escape in the composer belongs to the composer, not the overlay.
            if (e.key === "Escape") e.stopPropagation();
          }}
        />
        <span className="dot-mic" aria-hidden="true">
          <Mic size={16} />
        </span>
        <button type="submit" disabled={!canSend}>
          {t("pg_send")}
        </button>
      </form>
    </section>
  );
}

interface SheetProps {
  sheetRef: React.RefObject<HTMLDivElement | null>;
  item: DotItem;
  done?: number;
  tab: "now" | "done" | "look";
  onTab: (tab: "now" | "done" | "look") => void;
  status: string;
  entries: ReturnType<typeof mergeToolResults>;
  feedback: string | null;
  setFeedback: (text: string | null) => void;
  onSpeak: ReturnType<typeof useDotVoice>["speak"];
  onClose: () => void;
  onRoom: () => void;
}

function ProfileSheet({ sheetRef, item, done, tab, onTab, status, entries, feedback, setFeedback, onSpeak, onClose, onRoom }: SheetProps) {
  const { t, tf } = useI18n();
  const panelId = item.entry.panelId;
  useEffect(() => {
    sheetRef.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, [sheetRef]);

  const save = (change: Partial<DotIdentity>) => {
    const before = identityFor(panelId, item.title, item.folder);
    try {
      saveIdentity(panelId, { ...before, ...change });
      setFeedback(null);
      showToast({
        message: t("safety_dot_changed"),
        actionLabel: t("safety_undo"),
        dedupeKey: `dot:${panelId}`,
        undo: () => saveIdentity(panelId, before),
      });
    } catch {
      setFeedback(t("pg_save_failed"));
    }
  };

  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key !== "Tab") return;
    const box = sheetRef.current;
    if (!box) return;
    const focusable = [...box.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href]")];
    if (focusable.length === 0) return;
    const first = focusable[0];
    const last = focusable[focusable.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  };

  const tabs: ["now" | "done" | "look", string][] = [
    ["now", t("pg_now")],
    ["done", t("pg_results")],
    ["look", t("pg_look")],
  ];
  const agent = item.entry.agent ?? null;
  return (
    <div className="dot-sheet-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="dot-sheet" role="dialog" aria-modal="true" aria-label={t("pg_profile")} ref={sheetRef} onKeyDown={onKey}>
        <header>
          <DotAvatar identity={item.identity} state={item.state} size={84} />
          <div>
            <strong>{item.title}</strong>
            <small>{item.cli}</small>
          </div>
          <button type="button" aria-label={t("pg_profile_close")} onClick={onClose}>
            ×
          </button>
        </header>
        <div role="tablist" className="dot-sheet-tabs">
          {tabs.map(([id, label]) => (
            <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => onTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {feedback ? <p role="status">{feedback}</p> : null}
        {tab === "now" ? (
          <div role="tabpanel">
            <WalletCard wallet={walletFor(panelId)?.wallet ?? null} done={done} onRoom={onRoom} t={t} tf={tf} />
            <dl>
              <dt>{t("pg_now")}</dt>
              <dd>{status}</dd>
              <dt>{t("pg_folder")}</dt>
              <dd>{item.folder || t("pg_unknown")}</dd>
              <dt>{t("pg_account")}</dt>
              <dd>{agent?.configDir ? accountLabel(agent.configDir, []) : t("pg_unknown")}</dd>
              <dt>{t("pg_cli")}</dt>
              <dd>{item.cli}</dd>
              <dt>{t("pg_voice_label")}</dt>
              <dd>
                <VoicePicker panelId={panelId} onSpeak={onSpeak} labelled={false} />
              </dd>
            </dl>
          </div>
        ) : tab === "done" ? (
          <div role="tabpanel">
            <ResultsView entries={entries} />
          </div>
        ) : (
          <div role="tabpanel" className="dot-look">
            <p>{t("pg_color")}</p>
            <div className="dot-swatches">
              {DOT_COLORS.map((color) => (
                <button
                  key={color}
                  type="button"
                  aria-label={`${t("pg_color")} ${color}`}
                  aria-pressed={item.identity.color === color}
                  style={{ background: color, width: 22, height: 22 }}
                  onClick={() => save({ color })}
                />
              ))}
            </div>
            <p>{t("pg_shape")}</p>
            <div className="dot-shapes">
              {DOT_SHAPES.map((shape) => (
                <button key={shape} type="button" aria-label={t(`pg_shape_${shape}`)} aria-pressed={item.identity.shape === shape} onClick={() => save({ shape })}>
                  <DotAvatar identity={{ ...item.identity, shape }} state="rest" size={40} />
                </button>
              ))}
            </div>
            <p>{t("pg_acc")}</p>
            <div className="dot-accessories">
              {DOT_ACCESSORIES.map((acc) => (
                <button key={acc} type="button" aria-label={t(`pg_acc_${acc}`)} aria-pressed={item.identity.acc === acc} onClick={() => save({ acc })}>
                  <DotAvatar identity={{ ...item.identity, acc }} state="work" size={40} />
                </button>
              ))}
            </div>
          </div>
        )}
        <span hidden>{tf("pg_room_title", { name: item.title })}</span>
      </div>
    </div>
  );
}

/** The room of the Dot the sheet was opened for, under its project's progress key. */
function PanelRoom({ room, items, done, onClose }: { room: { id: string; editing: boolean }; items: readonly DotItem[]; done?: number; onClose: () => void }) {
  const item = items.find((i) => i.entry.panelId === room.id);
  if (!item) return null;
  const known = walletFor(item.entry.panelId);
  return (
    <RoomSheet
      progress={known?.key ?? progressKeyOf(item.folder, item.title)}
      identity={item.identity}
      crewState={item.state}
      wallet={known?.wallet ?? null}
      done={done}
      startEditing={room.editing}
      onClose={onClose}
    />
  );
}
