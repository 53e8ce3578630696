import { DEFAULT_FLOOR, DEFAULT_WALLPAPER } from "./catalog";
import type { RoomLayout } from "./layout";
import { loadWallet, notifyWallets, OWNED_FIELD, priceOf, saveWallet, walletSummary, type DotWallet, type PriceKind } from "../wallet";

/*
 * Buying room items with a project's coins, and taking a purchase back.
 * A purchase or refund either reaches storage or changes nothing at all.
 */

export type BuyError =
  | { error: "unknown-wallet" }
  | { error: "unknown" }
  | { error: "free" }
  | { error: "owned" }
  | { error: "short"; need: number }
  | { error: "save-failed" };

export type BuyResult = { ledger: DotWallet; price: number } | BuyError;

/** Key of the undo notice a purchase shows: one notice per item and project. */
export const buyUndoKey = (progress: string, id: string): string => `room-buy:${progress}:${id}`;
/** Key of the undo notice a reset shows. */
export const resetUndoKey = (progress: string): string => `room-reset:${progress}`;

export function buyItem(key: string, kind: PriceKind, id: string): BuyResult {
  const wallet = loadWallet(key);
  if (!wallet) return { error: "unknown-wallet" };
  const price = priceOf(kind, id);
  if (price === undefined) return { error: "unknown" };
  if (price === 0) return { error: "free" };
  const field = OWNED_FIELD[kind];
  if (wallet[field].includes(id)) return { error: "owned" };
  const balance = walletSummary(wallet).balance;
  if (balance < price) return { error: "short", need: price - balance };
  const ledger: DotWallet = { ...wallet, spent: wallet.spent + price, [field]: [...wallet[field], id] };
  if (!saveWallet(key, ledger)) {
    // Put the page's copy back; the stored wallet never changed.
    saveWallet(key, wallet);
    return { error: "save-failed" };
  }
  notifyWallets();
  return { ledger, price };
}

/**
 * Gives back what a purchase cost. True only when the refunded wallet was
 * written: on a failed write the page's copy is put back so the item stays
 * owned and paid for, and the caller must leave the room as it is.
 */
export function refundItem(key: string, kind: PriceKind, id: string): boolean {
  const wallet = loadWallet(key);
  if (!wallet) return false;
  const price = priceOf(kind, id);
  if (price === undefined || price <= 0) return false;
  const field = OWNED_FIELD[kind];
  if (!wallet[field].includes(id)) return false;
  const refunded: DotWallet = { ...wallet, spent: Math.max(0, wallet.spent - price), [field]: wallet[field].filter((owned) => owned !== id) };
  if (!saveWallet(key, refunded)) {
    saveWallet(key, wallet);
    return false;
  }
  notifyWallets();
  return true;
}

/** The layout without a returned item: its placements gone, a returned surface back to the default. */
export function withoutItem(layout: RoomLayout, kind: PriceKind, id: string): RoomLayout {
  if (kind === "item") {
    return layout.items.some((p) => p.item === id) ? { ...layout, items: layout.items.filter((p) => p.item !== id) } : layout;
  }
  if (kind === "wall") return layout.wall === id ? { ...layout, wall: DEFAULT_WALLPAPER } : layout;
  return layout.floor === id ? { ...layout, floor: DEFAULT_FLOOR } : layout;
}
