"use client";

import { ArrowLeftRight, Ellipsis, KeyRound, Settings, SquareTerminal, Users, type LucideIcon } from "lucide-react";
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { HotStatusLine, UpdateButton } from "@/hot/UpdateViews";
import { useI18n } from "@/i18n/useI18n";
import { GameModeButton } from "@/monitor/GameModeButton";
import { ServiceChip } from "@/monitor/ServiceChip";
import { ScreenShareBadge } from "@/remote/ScreenShareBadge";
import { PanelErrorBoundary } from "@/ui/PanelErrorBoundary";
import { usePopover } from "@/ui/popover";
import { toggleConversation } from "./conversationView";
import { fitActions, sameForms, type ActionForm, type FitStep } from "./headerFit";
import { SessionHeadline, UsageChip } from "./HeaderStatus";

export interface WorkspaceHeaderProps {
  desktop: boolean;
  bulkSelect: boolean;
  onNewTerminal: () => void;
  onSettings: () => void;
  /** The keys and spend page of the settings. */
  onApiKeys: () => void;
  onMonitor: () => void;
  /** Turns the tab-selection mode for bulk session actions on or off. */
  onCompact: () => void;
  onHelp: () => void;
  onAbout: () => void;
  /** Shows or leaves the Dots view over the dock. */
  onDots?: () => void;
}

type ActionId = "newTerminal" | "viewSwitch" | "dots" | "compact" | "settings" | "apiKeys" | "monitor" | "help" | "about";

interface HeaderAction {
  id: ActionId;
  label: string;
  run: () => void;
  /** "main" sits among the header's controls, "menu" in the shell menu at its end. */
  place: "main" | "menu";
  icon?: LucideIcon;
  testId?: string;
  pressed?: boolean;
}

/**
 * What gives way first when the header is short of room: the shell menu's
 * rarer entries go into the overflow menu, then the main buttons become
 * icons, then the rest follows into the menu. The new-terminal button goes
 * last.
 */
const STEPS: readonly FitStep[] = [
  { id: "about", to: "menu" },
  { id: "help", to: "menu" },
  { id: "monitor", to: "menu" },
  { id: "apiKeys", to: "menu" },
  { id: "dots", to: "icon" },
  { id: "viewSwitch", to: "icon" },
  { id: "newTerminal", to: "icon" },
  { id: "compact", to: "menu" },
  { id: "settings", to: "icon" },
  { id: "dots", to: "menu" },
  { id: "viewSwitch", to: "menu" },
  { id: "settings", to: "menu" },
  { id: "newTerminal", to: "menu" },
];

/** A few pixels kept free, so that rounding never tips the last label over the edge. */
const SLACK = 6;
const MENU_WIDTH = 240;

/**
 * The form of each action, fitted to the header's width: measured from a
 * hidden row that lays every action out whole and as an icon, against the
 * width the header's other items leave. Measured again whenever the header
 * or anything in it changes size or text (a language switch, a chip that
 * appears).
 */
function useActionForms(header: RefObject<HTMLElement | null>, measure: RefObject<HTMLElement | null>, actions: readonly HeaderAction[]) {
  const [forms, setForms] = useState<Record<string, ActionForm>>({});
  const ids = actions.map((a) => `${a.id}${a.icon ? "+" : ""}`).join(",");

  useLayoutEffect(() => {
    const root = header.current;
    const row = measure.current;
    if (!root || !row) return;
    let frame = 0;
    const run = () => {
      frame = 0;
      const widthOf = (id: string, form: string) => row.querySelector(`[data-measure="${id}"][data-form="${form}"]`)?.getBoundingClientRect().width ?? 0;
      const items = actions.map((a) => ({ id: a.id, full: widthOf(a.id, "full"), ...(a.icon ? { icon: widthOf(a.id, "icon") } : {}) }));
      const style = getComputedStyle(root);
      const gap = parseFloat(style.columnGap) || 8;
      let others = 0;
      for (const child of Array.from(root.children)) {
        if (!(child instanceof HTMLElement) || child.hasAttribute("data-action") || child.hasAttribute("data-fit-managed")) continue;
        const width = child.getBoundingClientRect().width;
        if (width > 0) others += width + gap;
      }
      const room = root.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0) - others - SLACK;
      const next = fitActions(items, STEPS, { room, gap, more: widthOf("more", "icon") });
      setForms((prev) => (sameForms(prev, next) ? prev : next));
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(run);
    };
    run();
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(root);
    resize?.observe(row);
    const mutation = typeof MutationObserver === "undefined" ? null : new MutationObserver(schedule);
    mutation?.observe(root, { childList: true, subtree: true, characterData: true });
    return () => {
      if (frame) cancelAnimationFrame(frame);
      resize?.disconnect();
      mutation?.disconnect();
    };
    // The actions' labels reach the hidden row, whose changes are observed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ids]);

  return forms;
}

/** One action as a header button: whole, or as its icon with the label as tooltip and name. */
function ActionButton({ action, form, measureOnly = false }: { action: HeaderAction; form: "full" | "icon"; measureOnly?: boolean }) {
  const Icon = action.icon;
  const iconOnly = form === "icon" && Icon;
  return (
    <button
      type="button"
      className={iconOnly ? "zk-ws-icon" : undefined}
      data-testid={measureOnly ? undefined : action.testId}
      data-action={measureOnly ? undefined : action.id}
      data-measure={measureOnly ? action.id : undefined}
      data-form={measureOnly ? form : undefined}
      tabIndex={measureOnly ? -1 : undefined}
      aria-pressed={action.pressed}
      aria-label={iconOnly ? action.label : undefined}
      title={iconOnly ? action.label : undefined}
      onClick={measureOnly ? undefined : action.run}
    >
      {iconOnly ? <Icon size={15} aria-hidden="true" /> : action.label}
    </button>
  );
}

/** The overflow menu's button and, while open, its list of the actions that did not fit. */
function MoreMenu({ actions, label }: { actions: readonly HeaderAction[]; label: string }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  const place = usePopover(open, close, button, list, { width: MENU_WIDTH, deps: [actions.length] });
  return (
    <>
      <button
        ref={button}
        type="button"
        className="zk-ws-icon"
        data-testid="header-more"
        aria-label={label}
        // No tooltip while the menu is open: it would show under the pointer, over the menu's first entries.
        title={open ? undefined : label}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Ellipsis size={15} aria-hidden="true" />
      </button>
      {open
        ? createPortal(
            <div ref={list} className="zk-ws-more-menu" role="menu" aria-label={label} data-testid="header-more-menu" style={place}>
              {actions.map((a) => (
                <button
                  key={a.id}
                  type="button"
                  role={a.pressed === undefined ? "menuitem" : "menuitemcheckbox"}
                  aria-checked={a.pressed}
                  data-testid={a.testId}
                  data-action={a.id}
                  onClick={() => {
                    setOpen(false);
                    a.run();
                  }}
                >
                  {a.label}
                </button>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

/**
 * The workspace's header: the hosted session's headline and usage; in the
 * app, the API keys button, screen sharing, game mode, update, a new
 * terminal, the view switch and the monitor chip; last the shell menu. When
 * the window is short of room, labels are never cut: actions become icons or
 * move into the overflow menu at the end, each still one click away.
 */
export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { desktop, bulkSelect, onNewTerminal, onSettings, onApiKeys, onMonitor, onCompact, onHelp, onAbout, onDots } = props;
  const { t } = useI18n();
  const header = useRef<HTMLElement>(null);
  const measure = useRef<HTMLDivElement>(null);

  const actions: HeaderAction[] = [];
  if (desktop) {
    actions.push({ id: "newTerminal", label: t("ws_new_terminal"), run: onNewTerminal, place: "main", icon: SquareTerminal, testId: "new-terminal" });
    actions.push({ id: "viewSwitch", label: t("ws_view_switch"), run: () => toggleConversation(), place: "main", icon: ArrowLeftRight });
    if (onDots) actions.push({ id: "dots", label: t("pg_title"), run: onDots, place: "main", icon: Users, testId: "dots-view" });
    actions.push({ id: "compact", label: t("ws_compact"), run: onCompact, place: "menu", pressed: bulkSelect });
  }
  actions.push({ id: "settings", label: t("ws_settings"), run: onSettings, place: "menu", icon: Settings });
  if (desktop) actions.push({ id: "apiKeys", label: t("ws_api_keys"), run: onApiKeys, place: "menu" });
  actions.push({ id: "monitor", label: t("ws_monitor"), run: onMonitor, place: "menu" });
  actions.push({ id: "help", label: t("ws_help"), run: onHelp, place: "menu" });
  actions.push({ id: "about", label: t("ws_about"), run: onAbout, place: "menu" });

  const forms = useActionForms(header, measure, actions);
  const formOf = (a: HeaderAction): ActionForm => forms[a.id] ?? "full";
  const shown = (place: HeaderAction["place"]) =>
    actions.filter((a) => a.place === place && formOf(a) !== "menu").map((a) => <ActionButton key={a.id} action={a} form={formOf(a) === "icon" ? "icon" : "full"} />);
  const overflowed = actions.filter((a) => formOf(a) === "menu");

  return (
    <>
      <header ref={header} className="zk-ws-header" style={{ paddingLeft: 18 }}>
        <strong>Workspace</strong>
        <SessionHeadline />
        <UsageChip desktop={desktop} />
        <HotStatusLine />
        {desktop ? (
          <>
            <button type="button" data-testid="header-api-keys" aria-label={t("ws_api_keys")} title={t("ws_api_keys")} onClick={onApiKeys}>
              <KeyRound size={15} aria-hidden="true" />
            </button>
            <PanelErrorBoundary panelId="screen-share-badge" scope="header" silent>
              <ScreenShareBadge />
            </PanelErrorBoundary>
            <PanelErrorBoundary panelId="header:game-mode" scope="header" silent>
              <GameModeButton />
            </PanelErrorBoundary>
            <UpdateButton />
            {shown("main")}
            <PanelErrorBoundary panelId="header:monitor" scope="header" silent>
              <ServiceChip onOpen={onMonitor} />
            </PanelErrorBoundary>
          </>
        ) : null}
        <div className="zk-ws-end" data-fit-managed="">
          <nav className="zk-ws-menu" data-testid="shell-menu" aria-label={t("ws_menu")}>
            {shown("menu")}
          </nav>
          {overflowed.length > 0 ? <MoreMenu actions={overflowed} label={t("ws_menu")} /> : null}
        </div>
        {bulkSelect ? <span className="zk-chip">{t("ws_bulk_select")}</span> : null}
      </header>
      {/* Every action laid out whole and as an icon, out of sight and outside the header: what the fit is measured from. */}
      <div className="zk-ws-measure" aria-hidden="true" inert>
        <div ref={measure}>
          {actions.map((a) => (
            <ActionButton key={`${a.id}:full`} action={a} form="full" measureOnly />
          ))}
          {actions
            .filter((a) => a.icon)
            .map((a) => (
              <ActionButton key={`${a.id}:icon`} action={a} form="icon" measureOnly />
            ))}
          <button type="button" className="zk-ws-icon" data-measure="more" data-form="icon" tabIndex={-1}>
            <Ellipsis size={15} aria-hidden="true" />
          </button>
        </div>
      </div>
    </>
  );
}
