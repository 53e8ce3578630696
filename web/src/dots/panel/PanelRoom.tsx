"use client";

import { walletFor } from "../wallet";
import { RoomSheet } from "../room/RoomSheet";
import { progressKeyOf } from "../profile";
import type { DotItem } from "./model";

/** The room of the Dot the sheet was opened for, under its project's progress key. */
export function PanelRoom({ room, items, done, onClose }: { room: { id: string; editing: boolean }; items: readonly DotItem[]; done?: number; onClose: () => void }) {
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
