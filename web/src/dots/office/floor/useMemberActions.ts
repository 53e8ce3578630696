import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { OfficeBuilding } from "../building/building";
import { FLOOR_SPOTS, type OfficeFloor } from "../building/layout";
import type { OfficeMember } from "../../officeMember";
import type { Camera } from "../camera";
import type { FigureActions } from "../MemberFigure";
import type { FloorShared } from "./shared";
import type { RadialItem } from "../radial";

type At = { x: number; y: number };

export interface MemberActions {
  hovered: string | null;
  menu: { id: string; at: At } | null;
  /** The member whose menu is open, while it still exists. */
  menuMember: OfficeMember | undefined;
  card: { id: string; at: At } | null;
  /** A touch notice ("busy", "no free seat") over one member until a time. */
  notice: { id: string; key: string; until: number } | null;
  /** The figures' gestures: one object for the view's life whose calls read the latest render. */
  actions: FigureActions;
  onPick: (item: RadialItem, at: At) => void;
  closeMenu: () => void;
  closeCard: () => void;
}

/**
 * What the person does to the members of one floor: hover, pet, drag to a
 * spot, and the radial menu with its status card. The menu closes when its
 * member changes in any way that matters.
 */
export function useMemberActions({ shared, members, building, floor, scale, els, stageEl, camera }: {
  shared: FloorShared;
  members: ReadonlyMap<string, OfficeMember>;
  building: OfficeBuilding;
  floor: OfficeFloor;
  scale: number;
  els: RefObject<Map<string, HTMLElement>>;
  stageEl: RefObject<HTMLDivElement | null>;
  camera: RefObject<Camera | null>;
}): MemberActions {
  const [hovered, setHovered] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ id: string; at: At } | null>(null);
  const [card, setCard] = useState<{ id: string; at: At } | null>(null);
  const [notice, setNotice] = useState<{ id: string; key: string; until: number } | null>(null);

  const toStage = useCallback((clientX: number, clientY: number) => {
    const box = stageEl.current?.getBoundingClientRect();
    const zoom = camera.current?.zoom ?? 1;
    return box ? { x: (clientX - box.left) / zoom, y: (clientY - box.top) / zoom } : { x: 0, y: 0 };
  }, [stageEl, camera]);
  const closeMenu = useCallback(() => {
    setMenu(null);
    shared.setMenuOpen(false);
  }, [shared]);
  const menuMember = menu ? members.get(menu.id) : undefined;
  const menuSig = menuMember ? [menuMember.id, menuMember.state, menuMember.background, menuMember.identity.name, menuMember.tool?.name, menuMember.doing?.text, menuMember.queuePos].join("|") : "";
  const openSig = useRef("");
  useEffect(() => {
    if (!menu) return;
    if (openSig.current === "") openSig.current = menuSig;
    else if (openSig.current !== menuSig) closeMenu();
  }, [menu, menuSig, closeMenu]);
  useEffect(() => () => shared.setMenuOpen(false), [shared]);

  const closeCard = useCallback(() => setCard(null), []);
  const showNotice = (id: string, key: string) => setNotice({ id, key, until: shared.clock() + 1_800 });
  const latest = useRef({ shared, engine: null as ReturnType<OfficeBuilding["floor"]> | null, scale, floor, showNotice, openMenu: (_id: string, _at: At) => {} });
  const actionsRef = useRef<FigureActions | null>(null);
  actionsRef.current ??= {
    registerEl: (id, el) => {
      if (el) els.current.set(id, el);
      else els.current.delete(id);
    },
    onHover: (id) => setHovered(id),
    onClickMember: (id, at) => latest.current.openMenu(id, at),
    onDoubleClick: (id) => latest.current.shared.onSelect(id),
    onBusy: (id) => latest.current.showNotice(id, "pg_touch_busy"),
    onPet: (id) => {
      const { engine, shared: s } = latest.current;
      if (!engine || !engine.touch.pet(id, s.clock())) latest.current.showNotice(id, "pg_touch_busy");
      // The next steps turn the touch into the member's act: the loop may be asleep.
      else s.wake();
    },
    onDrop: (id, at, idle) => {
      const { engine, shared: s, scale: k, floor: f } = latest.current;
      const ok = engine?.touch.move(id, { x: at.x / k, y: at.y / k }, FLOOR_SPOTS[f], s.clock());
      if (!ok) latest.current.showNotice(id, idle ? "pg_touch_full" : "pg_touch_busy");
      else s.wake();
    },
    toStage: (clientX, clientY) => toStage(clientX, clientY),
  };
  const engine = floor === 0 ? null : building.floor(floor as 1 | 2 | 3);
  latest.current = {
    shared, engine, scale, floor, showNotice,
    openMenu: (id, at) => {
      building.cancelSocial();
      openSig.current = "";
      setMenu({ id, at });
      shared.setMenuOpen(true);
    },
  };
  const onPick = (item: RadialItem, at: At) => {
    const id = menu?.id;
    closeMenu();
    if (!id) return;
    if (item === "chat") shared.onSelect(id);
    else if (item === "card") setCard({ id, at });
    else if (item === "room") shared.onRoom?.(id);
    else if (engine) engine.command(id, item, shared.clock());
  };
  return { hovered, menu, menuMember, card, notice, actions: actionsRef.current, onPick, closeMenu, closeCard };
}
