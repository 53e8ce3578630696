"use client";

import type { ReactNode } from "react";
import type { TfValues } from "@/i18n/translate";
import { formatCoins } from "../profile";
import { CardName } from "./cardName";

export interface ShopCardProps {
  label: string;
  price: number;
  /** Coins the Dot can spend, or null while its wallet is unknown. */
  balance: number | null;
  thumb: ReactNode;
  onBuy: () => void;
  t: (key: string) => string;
  tf: (key: string, values: TfValues) => string;
}

/** An item the Dot does not own yet: buyable only when the known balance covers the price. */
export function ShopCard({ label, price, balance, thumb, onBuy, t, tf }: ShopCardProps) {
  const priceText = tf("pg_room_price", { n: formatCoins(price) });
  const short = balance === null ? 0 : Math.max(0, price - balance);
  const canBuy = balance !== null && short === 0;
  return (
    <div className="dot-room-card shop">
      <span className="dot-room-thumb faded">{thumb}</span>
      <CardName label={label} />
      <span className="dot-room-price">{priceText}</span>
      <button type="button" className="dot-room-buy" disabled={!canBuy} aria-label={tf("pg_room_buy_label", { name: label, price: priceText })} onClick={onBuy}>
        {t("pg_room_buy")}
      </button>
      {short > 0 ? <span className="dot-room-need">{tf("pg_room_need", { n: formatCoins(short) })}</span> : null}
    </div>
  );
}

export default ShopCard;
