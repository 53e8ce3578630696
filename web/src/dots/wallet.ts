import { coinsOfStats, progressKeyOf, type DotStats } from "./profile";
import { FLOORS, FURNITURE, STARTER_IDS, WALLPAPERS, type FurnitureDef, type SurfaceDef } from "./room/catalog";
import { parseRoomLayout, type RoomLayout } from "./room/layout";
import { createSignal, dotsStorage, hasNoControl, isPlainObject, readEntry } from "./store";

/*
 * Progress belongs to a project, not to a panel: each project's wallet (coins
 * earned by its panels, coins spent, room items bought) and room are stored
 * under its progress key, so a new panel on the same folder and title finds
 * the coins and room of its predecessors.
 */

export const WALLET_PREFIX = "zeb-dots-xp:";
export const WALLET_BACKUP_PREFIX = "zeb-dots-xp-bak:";
export const ROOM_PREFIX = "zeb-dots-room:";

const WALLET_VERSION = 2;
const MAX_PANELS = 200;
const MAX_READ_PANELS = 400;
const MAX_PANEL_COINS = 1e12;
const MAX_SPENT = 1e13;
const MAX_LIST = 120;
const MAX_FOLDED = 200;
export const OLD_PANELS = "_old";

export interface DotWallet {
  v: 2;
  panels: Record<string, number>;
  spent: number;
  owned: string[];
  wallsOwned: string[];
  floorsOwned: string[];
  /**
   * Coins already counted into "_old" for panels the cap folded away, newest
   * last, so that a folded panel earning again is credited only its increase.
   */
  folded?: Record<string, number>;
}

export interface WalletSummary {
  earned: number;
  spent: number;
  balance: number;
  owned: ReadonlySet<string>;
}

export type PriceKind = "item" | "wall" | "floor";

const CATALOGUES: Record<PriceKind, readonly (FurnitureDef | SurfaceDef)[]> = { item: FURNITURE, wall: WALLPAPERS, floor: FLOORS };

/** The wallet field that lists what was bought of each kind. */
export const OWNED_FIELD: Record<PriceKind, "owned" | "wallsOwned" | "floorsOwned"> = { item: "owned", wall: "wallsOwned", floor: "floorsOwned" };

export function priceOf(kind: PriceKind, id: string): number | undefined {
  return CATALOGUES[kind].find((entry) => entry.id === id)?.price;
}

const has = (record: object, key: string) => Object.prototype.hasOwnProperty.call(record, key);
const valueOf = (record: Record<string, number> | undefined, key: string) => (record && has(record, key) ? record[key] : 0);

export function isPanelKey(key: string): boolean {
  return key.length >= 1 && key.length <= 128 && hasNoControl(key) && key !== "__proto__";
}

const isCoins = (value: unknown, max: number): value is number => Number.isSafeInteger(value) && (value as number) >= 0 && (value as number) <= max;

export function freshWallet(): DotWallet {
  return { v: 2, panels: {}, spent: 0, owned: [], wallsOwned: [], floorsOwned: [] };
}

function remember(folded: Record<string, number>, id: string, coins: number): Record<string, number> {
  const next: Record<string, number> = {};
  for (const [key, value] of Object.entries(folded)) if (key !== id) next[key] = value;
  next[id] = Math.min(coins, MAX_PANEL_COINS);
  const keys = Object.keys(next);
  for (const key of keys.slice(0, Math.max(0, keys.length - MAX_FOLDED))) delete next[key];
  return next;
}

/** Keeps the 199 largest panels and folds the rest into "_old" when the map holds more than 200 keys. */
export function capPanels(wallet: DotWallet): DotWallet {
  const keys = Object.keys(wallet.panels);
  if (keys.length <= MAX_PANELS) return wallet;
  const ranked = keys.filter((key) => key !== OLD_PANELS).sort((a, b) => wallet.panels[b] - wallet.panels[a]);
  const kept = new Set(ranked.slice(0, MAX_PANELS - 1));
  const panels: Record<string, number> = {};
  let old = valueOf(wallet.panels, OLD_PANELS);
  let folded = wallet.folded ?? {};
  for (const key of keys) {
    if (key === OLD_PANELS) continue;
    if (kept.has(key)) {
      panels[key] = wallet.panels[key];
    } else {
      old += wallet.panels[key];
      folded = remember(folded, key, valueOf(wallet.folded, key) + wallet.panels[key]);
    }
  }
  panels[OLD_PANELS] = Math.min(old, MAX_PANEL_COINS);
  return { ...wallet, panels, folded };
}

function idList(value: unknown, catalogue: readonly (FurnitureDef | SurfaceDef)[]): string[] {
  if (!Array.isArray(value)) return [];
  const priced = new Set(catalogue.filter((entry) => entry.price > 0).map((entry) => entry.id));
  const out: string[] = [];
  for (const id of value.slice(0, MAX_LIST)) if (typeof id === "string" && priced.has(id) && !out.includes(id)) out.push(id);
  return out;
}

/** A stored wallet read by its rules, or undefined when the entry does not read as one. */
export function parseWallet(value: unknown): DotWallet | undefined {
  if (!isPlainObject(value) || value.v !== WALLET_VERSION || !isPlainObject(value.panels)) return undefined;
  const stored = Object.entries(value.panels);
  if (stored.length > MAX_READ_PANELS) return undefined;
  const panels: Record<string, number> = {};
  for (const [key, coins] of stored) if (isPanelKey(key) && isCoins(coins, MAX_PANEL_COINS)) panels[key] = coins;
  const wallet: DotWallet = {
    v: 2,
    panels,
    spent: isCoins(value.spent, MAX_SPENT) ? value.spent : 0,
    owned: idList(value.owned, FURNITURE),
    wallsOwned: idList(value.wallsOwned, WALLPAPERS),
    floorsOwned: idList(value.floorsOwned, FLOORS),
  };
  if (isPlainObject(value.folded)) {
    let folded: Record<string, number> = {};
    for (const [key, coins] of Object.entries(value.folded)) if (isPanelKey(key) && key !== OLD_PANELS && isCoins(coins, MAX_PANEL_COINS)) folded = remember(folded, key, coins);
    if (Object.keys(folded).length > 0) wallet.folded = folded;
  }
  return capPanels(wallet);
}

// Page-wide caches: a key maps to its wallet or room, or to null for a remembered absence.
const wallets = new Map<string, DotWallet | null>();
const rooms = new Map<string, RoomLayout | null>();
const summaries = new WeakMap<DotWallet, WalletSummary>();
const keysOf = new Map<string, string>();
const statsOf = new Map<string, DotStats>();
const walletSignal = createSignal();
const roomSignal = createSignal();

export const notifyWallets = walletSignal.notify;
export const subscribeWallets = walletSignal.subscribe;
export const walletVersion = walletSignal.version;
export const subscribeRooms = roomSignal.subscribe;
export const roomVersion = roomSignal.version;

function parsedEntry(key: string): unknown {
  const text = readEntry(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

export function loadWallet(key: string): DotWallet | undefined {
  if (!wallets.has(key)) wallets.set(key, parseWallet(parsedEntry(WALLET_PREFIX + key)) ?? null);
  return wallets.get(key) ?? undefined;
}

/** Caches the wallet, then writes it; false when the write throws (the cache keeps the new wallet). */
export function saveWallet(key: string, wallet: DotWallet): boolean {
  wallets.set(key, wallet);
  try {
    const storage = dotsStorage();
    if (!storage) return false;
    storage.setItem(WALLET_PREFIX + key, JSON.stringify(wallet));
    return true;
  } catch {
    return false;
  }
}

/**
 * Copies an entry that exists but does not read as a wallet aside before a
 * fresh wallet takes its place, so coins and bought items are not lost for
 * good. False when the copy could not be written (the entry is then kept).
 */
function backUpUnreadable(key: string): boolean {
  const text = readEntry(WALLET_PREFIX + key);
  if (text === null) return true;
  try {
    const storage = dotsStorage();
    if (!storage) return false;
    storage.setItem(WALLET_BACKUP_PREFIX + key, text);
    return true;
  } catch {
    return false;
  }
}

export function walletSummary(wallet: DotWallet): WalletSummary {
  const known = summaries.get(wallet);
  if (known) return known;
  const earned = Object.values(wallet.panels).reduce((sum, coins) => sum + coins, 0);
  const summary: WalletSummary = {
    earned,
    spent: wallet.spent,
    balance: Math.max(0, earned - wallet.spent),
    owned: new Set([...STARTER_IDS, ...wallet.owned, ...wallet.wallsOwned, ...wallet.floorsOwned]),
  };
  summaries.set(wallet, summary);
  return summary;
}

/** Credits a panel's coins to the wallet of `key`; true when a wallet was written. */
export function creditCoins(panelId: string, key: string, stats: DotStats): boolean {
  const stored = loadWallet(key);
  if (typeof stats.tokens !== "object" || stats.tokens === null) return false;
  if (!isPanelKey(panelId) || panelId === OLD_PANELS) return false;
  let wallet = stored ?? freshWallet();
  const coins = Math.min(coinsOfStats(stats), MAX_PANEL_COINS);
  const already = valueOf(wallet.folded, panelId);
  const changed = coins > valueOf(wallet.panels, panelId) + already;
  if (changed) wallet = capPanels({ ...wallet, panels: { ...wallet.panels, [panelId]: coins - already } });
  if (!changed && stored) return false;
  if (!stored && !backUpUnreadable(key)) return false;
  return saveWallet(key, wallet);
}

/** The remembered progress key of a panel and its wallet's summary (none while nothing is stored). */
export function walletFor(panelId: string): { key: string; wallet?: WalletSummary } | undefined {
  const key = keysOf.get(panelId);
  if (key === undefined) return undefined;
  const wallet = loadWallet(key);
  return wallet ? { key, wallet: walletSummary(wallet) } : { key };
}

export function progressKeyFor(panelId: string): string | undefined {
  return keysOf.get(panelId);
}

/** Remembers the statistics a later key change credits under the new key. */
export function rememberStats(panelId: string, stats: DotStats): void {
  statsOf.set(panelId, stats);
}

function copyEntry(prefix: string, from: string, to: string): boolean {
  const storage = dotsStorage();
  try {
    const text = storage?.getItem(prefix + from) ?? null;
    if (!storage || text === null || storage.getItem(prefix + to) !== null) return false;
    storage.setItem(prefix + to, text);
    return true;
  } catch {
    return false;
  }
}

/**
 * Records each panel's progress key; when a key changes, copies the old key's
 * wallet and room to the new key where the new key has none, and credits the
 * panel's known statistics under the new key. True when anything was stored.
 */
export function syncProgressKeys(panels: readonly { id: string; cwd: string; title: string }[]): boolean {
  let stored = false;
  for (const panel of panels) {
    const key = progressKeyOf(panel.cwd, panel.title);
    const old = keysOf.get(panel.id);
    if (old === key) continue;
    keysOf.set(panel.id, key);
    if (old !== undefined) {
      const copied = [copyEntry(WALLET_PREFIX, old, key), copyEntry(ROOM_PREFIX, old, key)].some(Boolean);
      if (copied) {
        wallets.delete(key);
        rooms.delete(key);
        stored = true;
      }
    }
    const stats = statsOf.get(panel.id);
    if (stats && creditCoins(panel.id, key, stats)) stored = true;
  }
  return stored;
}

export function loadRoom(key: string): RoomLayout | undefined {
  if (!rooms.has(key)) rooms.set(key, parseRoomLayout(parsedEntry(ROOM_PREFIX + key)));
  return rooms.get(key) ?? undefined;
}

export function saveRoom(key: string, layout: RoomLayout): boolean {
  rooms.set(key, layout);
  let written = false;
  try {
    const storage = dotsStorage();
    if (storage) {
      storage.setItem(ROOM_PREFIX + key, JSON.stringify(layout));
      written = true;
    }
  } catch {
    written = false;
  }
  roomSignal.notify();
  return written;
}

export function dropRoomCache(key: string): void {
  rooms.delete(key);
}

/** Forgets every page-wide cache and key, as a reload would. */
export function resetWalletsForTests(): void {
  wallets.clear();
  rooms.clear();
  keysOf.clear();
  statsOf.clear();
}
