"use client";

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { X } from "lucide-react";
import { isDesktopShell } from "@/bridge/invoke";
import { onWorkspaceEvent } from "@/bridge/workspaceEvents";
import { useI18n } from "@/i18n/useI18n";
import { isRouterPanel, showRouter } from "@/router/routerTab";
import { tabStore } from "@/tabs/store";
import { hasTextSelection } from "@/ui/selection";
import { DOT_COLORS, contrastInk } from "../identity";
import { OfficeView } from "../office/OfficeView";
import { readEntry } from "../store";
import { useDotProfiles } from "../useDotProfiles";
import { notifyWallets, syncProgressKeys } from "../wallet";
import { useDotVoice } from "../voice/playback";
import { VoiceToggle } from "../voice/VoiceControls";
import { Computer, useScreenText } from "./Computer";
import { Conversation } from "./Conversation";
import { DotList } from "./DotList";
import { chiefOf, countStates, statusLine } from "./dotState";
import { VIEW_KEY, itemOf, storeEntry, type DotItem, type DotsPanelProps } from "./model";
import { officeMembersOf } from "./officeMembers";
import { PanelRoom } from "./PanelRoom";
import { ProfileSheet } from "./ProfileSheet";
import { mergeToolResults, runningTool, useChatState } from "./useChatState";
import { useDotsHost } from "./useDotsHost";
import { useNarrow } from "./useNarrow";
import "./dots.css";

/*
 * Every terminal panel of the workspace as a Dot: its face and state, its
 * conversation and questions, its terminal screen, its looks and voice. The
 * panel keeps nothing of its own beyond the view choice and the greeting
 * marks: everything else is worked out on each draw from the tab registry,
 * the screen activity and the identity store.
 */


export { GREET_PREFIX, SCREEN_LINES, SCREEN_MS, VIEW_KEY } from "./model";
export type { DotItem, DotsContainerApi, DotsHostApi, DotsPanelProps } from "./model";

const NARROW = "(max-width:980px)";

export function DotsPanel({ containerApi, api, onLeave }: DotsPanelProps) {
  const { t } = useI18n();
  const desktop = isDesktopShell();
  if (!desktop) return <div className="dots-panel dots-desktop-only">{t("pg_desktop")}</div>;
  return <DotsPanelBody containerApi={containerApi} api={api} onLeave={onLeave} />;
}

function DotsPanelBody({ containerApi, api, onLeave }: DotsPanelProps) {
  const { t, tf } = useI18n();
  const visible = useDotsHost(containerApi, api);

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
  const [sheetFeedback, setSheetFeedback] = useState<string | null>(null);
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
  const screen = useScreenText(screenOn, selectedPanel);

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

  const members = officeMembersOf(officeItems, { selected, routerItem, running, profiles, statusOf });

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
    <DotList items={items} selected={selected} pendingQuestions={chat.state.pendingQuestions.length} statusOf={statusOf} voice={voice}
      oneColumn={oneColumn} listMenu={listMenu} counts={counts} chief={chief} onOffice={() => switchView("office")}
      onPick={(id) => {
        setSelectedId(id);
        setListMenu(false);
        setSheet(null);
      }}
      onRoom={(id) => setRoom({ id, editing: false })} />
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
      <Computer selected={selected} screen={screen} onHide={() => (narrow ? setPcShownNarrow(false) : setPcHidden(true))} onTakeOver={takeOver} />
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
