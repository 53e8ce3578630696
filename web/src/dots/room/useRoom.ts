"use client";

import { useMemo, useSyncExternalStore } from "react";
import { defaultRoomLayout, type RoomLayout } from "./layout";
import { loadRoom, loadWallet, roomVersion, subscribeRooms, subscribeWallets, walletSummary, walletVersion, type WalletSummary } from "../wallet";

/** The project's room as stored (or the default one), re-read whenever a room is saved. */
export function useRoomLayout(progress: string): RoomLayout {
  const version = useSyncExternalStore(subscribeRooms, roomVersion, roomVersion);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the version is what changes when the stored room does
  return useMemo(() => loadRoom(progress) ?? defaultRoomLayout(), [progress, version]);
}

/**
 * The wallet as the page knows it now: a known wallet follows purchases and
 * refunds at once; an unknown one (null) stays unknown.
 */
export function useLiveWallet(progress: string, wallet: WalletSummary | null): WalletSummary | null {
  const version = useSyncExternalStore(subscribeWallets, walletVersion, walletVersion);
  return useMemo(() => {
    if (wallet === null) return null;
    const stored = loadWallet(progress);
    return stored ? walletSummary(stored) : wallet;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the version is what changes when a wallet is saved
  }, [progress, wallet, version]);
}
