"use client";

import type { KeyboardEvent, PointerEvent } from "react";
import { CardName } from "./cardName";
import type { FurnitureDef, SurfaceDef } from "./catalog";
import { surfaceSwatchSvg, type SurfaceKind } from "./swatch";
import { ItemThumb } from "./thumbs";

/* The decorating drawer's cards for what the Dot owns: furniture and surfaces. */

export interface ItemCardProps {
  def: FurnitureDef;
  label: string;
  /** A press: the start of a drag (or a click) from the drawer. */
  onPress: (e: PointerEvent<HTMLButtonElement>) => void;
  /** Keyboard activation: places the item in the first free spot. */
  onKey: () => void;
}

export function ItemCard({ def, label, onPress, onKey }: ItemCardProps) {
  return (
    <button
      type="button"
      className="dot-room-card item"
      data-item={def.id}
      onPointerDown={onPress}
      onKeyDown={(e: KeyboardEvent<HTMLButtonElement>) => {
        if (e.key !== "Enter" && e.key !== " ") return;
        e.preventDefault();
        onKey();
      }}
    >
      <span className="dot-room-thumb">
        <ItemThumb def={def} />
      </span>
      <CardName label={label} />
    </button>
  );
}

export interface SurfaceCardProps {
  kind: SurfaceKind;
  s: SurfaceDef;
  label: string;
  /** The room's current wallpaper or floor. */
  active: boolean;
  onPick: () => void;
}

const swatchUrl = (kind: SurfaceKind, id: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(surfaceSwatchSvg(kind, id))}`;

export function SurfaceCard({ kind, s, label, active, onPick }: SurfaceCardProps) {
  return (
    <button type="button" className="dot-room-card surface" data-surface={s.id} aria-pressed={active} onClick={onPick}>
      {/* eslint-disable-next-line @next/next/no-img-element -- an inline SVG swatch, not a page image */}
      <img className="dot-room-swatch" src={swatchUrl(kind, s.id)} alt="" width={48} height={48} draggable={false} />
      <CardName label={label} />
    </button>
  );
}
