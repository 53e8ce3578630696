"use client";

import type { PointerEvent as ReactPointerEvent, ReactNode } from "react";
import type { TfValues } from "@/i18n";
import type { PriceKind } from "../wallet";
import type { FurnitureDef, SurfaceDef } from "./catalog";
import { ItemCard, SurfaceCard } from "./cards";
import { cardsOf, DRAWER_TABS, type DrawerTab } from "./drawer";
import type { Carry } from "./ghost";
import type { RoomLayout } from "./layout";
import { ShopCard } from "./ShopCard";
import { surfaceSwatchSvg } from "./swatch";
import { ItemThumb } from "./thumbs";
import type { Drag } from "./useEditorDrag";

const KIND_OF_TAB: Record<DrawerTab, PriceKind> = { floor: "item", wall: "item", wallpaper: "wall", floorpaper: "floor" };

/**
 * The editor's drawer: a tab per kind of thing (floor furniture, wall
 * decorations, wallpapers, floors), with a card for each one the Dot may
 * place and a shop card for each it does not own yet.
 */
export function EditorDrawer({ tab, setTab, layout, placeable, balance, nameOf, onBuy, onPickSurface, startDrag, placeNew, t, tf }: {
  tab: DrawerTab;
  setTab: (tab: DrawerTab) => void;
  layout: RoomLayout;
  placeable: ReadonlySet<string>;
  balance: number | null;
  nameOf: (item: string) => string;
  onBuy: (kind: PriceKind, id: string, name: string) => void;
  onPickSurface: (kind: "wall" | "floor", id: string) => void;
  startDrag: (e: ReactPointerEvent, carry: Carry, source: Drag["source"]) => void;
  placeNew: (item: string) => void;
  t: (key: string) => string;
  tf: (key: string, values: TfValues) => string;
}) {
  const shopCard = (kind: PriceKind, id: string, price: number, label: string, thumb: ReactNode) => {
    forSale += 1;
    return <ShopCard key={id} label={label} price={price} balance={balance} thumb={thumb} onBuy={() => onBuy(kind, id, label)} t={t} tf={tf} />;
  };
  const surfaceThumb = (kind: "wall" | "floor", s: SurfaceDef) => (
    // eslint-disable-next-line @next/next/no-img-element -- an inline SVG swatch
    <img className="dot-room-swatch" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(surfaceSwatchSvg(kind, s.id))}`} alt="" width={48} height={48} draggable={false} />
  );

  let forSale = 0;
  const cards = cardsOf(tab).map((entry) => {
    if (entry.kind === "item") {
      const def: FurnitureDef = entry.def;
      const label = nameOf(def.id);
      if (!placeable.has(def.id)) return shopCard("item", def.id, def.price, label, <ItemThumb def={def} />);
      return <ItemCard key={def.id} def={def} label={label} onPress={(e) => startDrag(e, { item: def.id, id: null, rot: 0 }, "drawer")} onKey={() => placeNew(def.id)} />;
    }
    const s = entry.def;
    const surfaceKind = entry.kind;
    const label = t(`${surfaceKind === "wall" ? "pg_room_wall_" : "pg_room_floor_"}${s.id}`);
    if (!placeable.has(s.id)) return shopCard(KIND_OF_TAB[tab], s.id, s.price, label, surfaceThumb(surfaceKind, s));
    const active = surfaceKind === "wall" ? layout.wall === s.id : layout.floor === s.id;
    return (
      <SurfaceCard
        key={s.id}
        kind={surfaceKind}
        s={s}
        label={label}
        active={active}
        onPick={() => onPickSurface(surfaceKind, s.id)}
      />
    );
  });

  return (
    <section className="dot-room-drawer" aria-label={t("pg_room_drawer")}>
      <div role="tablist" className="dot-room-tabs">
        {DRAWER_TABS.map(({ id, label }) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {t(label)}
          </button>
        ))}
      </div>
      {/* Why every Buy button is off, said above the cards rather than in a line the eye has left behind. */}
      {balance === null && forSale > 0 ? (
        <p className="dot-room-shop-note" data-testid="room-shop-unknown">
          {t("pg_room_buy_unknown")}
        </p>
      ) : null}
      <div className="dot-room-grid" role="tabpanel">
        {cards}
      </div>
    </section>
  );
}
