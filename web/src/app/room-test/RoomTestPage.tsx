"use client";

import { useEffect, useMemo, useState } from "react";
import { invokeDesktopStrict } from "@/bridge/invoke";
import { defaultIdentity } from "@/dots/identity";
import type { DotState } from "@/dots/officeMember";
import { FLOORS, FURNITURE, WALLPAPERS } from "@/dots/room/catalog";
import { autoPlaceItem, defaultRoomLayout, type RoomLayout } from "@/dots/room/layout";
import { cellCentre, toStage, wallPoint } from "@/dots/room/fixtures";
import { resetProbe, roomProbe } from "@/dots/room/probe";
import { RoomSheet } from "@/dots/room/RoomSheet";
import { supportsWebGL2 } from "@/dots/room/loader";
import { loadRoom, loadWallet, resetWalletsForTests, saveRoom, saveWallet, walletSummary, type DotWallet } from "@/dots/wallet";
import { profileRoom, type ProfileReport } from "./profile";

/**
 * The room sheet with a scripted wallet and room, a fixed random draw and
 * (unless `motion=1`) reduced motion, for end-to-end screenshots and the
 * frame benchmark. Shows anything only where the test build's echo command
 * answers. Query: `night` 1 or 0; `edit` 1 opens the editor; `room`
 * "default" or "all" (every item, bought with a test wallet); `wallet`
 * a coin count or "unknown"; `state` the Dot's state; `motion` 1 lets it walk.
 * `window.__zebRoom` holds the stage's frame times and where room spots
 * show on the stage.
 */

const KEY = "room-test";

declare global {
  interface Window {
    __zebRoom?: {
      probe: typeof roomProbe;
      reset(): void;
      webgl2: boolean;
      cell(x: number, y: number): { x: number; y: number } | null;
      wall(wall: "L" | "R", along: number, h: number): { x: number; y: number } | null;
      profile(width: number, height: number): Promise<ProfileReport>;
    };
  }
}

/** mulberry32: the same draws on every run. */
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function everyItemRoom(): RoomLayout {
  let layout: RoomLayout = { ...defaultRoomLayout(), items: [], wall: "wood_panel", floor: "herringbone" };
  const all = new Set([...FURNITURE, ...WALLPAPERS, ...FLOORS].map((e) => e.id));
  // Big pieces first so that they find room.
  const order = [...FURNITURE].sort((a, b) => b.w * Math.max(1, b.d) - a.w * Math.max(1, a.d));
  for (const def of order) layout = autoPlaceItem(layout, def.id, all) ?? layout;
  return layout;
}

function stagePoint(p: { u: number; v: number }): { x: number; y: number } | null {
  const el = document.querySelector(".dot-room-stage");
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + p.u * r.width), y: Math.round(r.top + p.v * r.height) };
}

const aspectOf = () => {
  const r = document.querySelector(".dot-room-stage")?.getBoundingClientRect();
  return r && r.height > 0 ? r.width / r.height : 1;
};

export function RoomTestPage() {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  const query = useMemo(() => new URLSearchParams(typeof window === "undefined" ? "" : window.location.search), []);
  const [ready, setReady] = useState(false);
  const [open, setOpen] = useState(query.get("closed") !== "1");
  const rnd = useMemo(() => seeded(Number(query.get("seed") ?? 7)), [query]);

  useEffect(() => {
    invokeDesktopStrict("zk_test_echo", { value: 1 }).then(
      (answer) => setAllowed(answer !== null),
      () => setAllowed(false),
    );
  }, []);

  useEffect(() => {
    if (!allowed) return;
    if (query.get("motion") !== "1") {
      // Reduced motion as the system setting would give it: the Dot stands still.
      const real = window.matchMedia.bind(window);
      window.matchMedia = (q: string) => (q.includes("prefers-reduced-motion") ? ({ ...real(q), matches: true, media: q, addEventListener() {}, removeEventListener() {} } as MediaQueryList) : real(q));
    }
    window.localStorage.clear();
    resetWalletsForTests();
    const roomKind = query.get("room") ?? "default";
    const coins = query.get("wallet") ?? "1200";
    if (coins !== "unknown") {
      const wallet: DotWallet = { v: 2, panels: { p1: Number(coins) || 0 }, spent: 0, owned: [], wallsOwned: [], floorsOwned: [] };
      if (roomKind === "all") {
        wallet.owned = FURNITURE.filter((f) => f.price > 0).map((f) => f.id);
        wallet.wallsOwned = WALLPAPERS.filter((w) => w.price > 0).map((w) => w.id);
        wallet.floorsOwned = FLOORS.filter((f) => f.price > 0).map((f) => f.id);
      }
      saveWallet(KEY, wallet);
    }
    saveRoom(KEY, roomKind === "all" ? everyItemRoom() : defaultRoomLayout());
    resetProbe();
    window.__zebRoom = {
      probe: roomProbe,
      reset: resetProbe,
      webgl2: supportsWebGL2(),
      cell: (x, y) => stagePoint(toStage(cellCentre(x, y), aspectOf())),
      wall: (wall, along, h) => stagePoint(toStage(wallPoint(wall, along, h), aspectOf())),
      profile: (width, height) => {
        const stored = loadWallet(KEY);
        const owned = stored ? walletSummary(stored).owned : null;
        return profileRoom({ width, height, night: query.get("night") !== "0", layout: loadRoom(KEY) ?? defaultRoomLayout(), owned });
      },
    };
    setReady(true);
  }, [allowed, query]);

  if (!allowed || !ready) return <main data-testid="room-test-closed" />;
  const stored = loadWallet(KEY);
  const nightParam = query.get("night");
  return (
    <main data-testid="room-test" style={{ minHeight: "100vh", background: "#dfe3ea" }}>
      {open ? (
        <RoomSheet
          progress={KEY}
          identity={{ ...defaultIdentity("room-test-dot"), name: "모리" }}
          crewState={(query.get("state") as DotState | null) ?? "rest"}
          wallet={stored ? walletSummary(stored) : null}
          done={12}
          startEditing={query.get("edit") === "1"}
          night={nightParam === null ? undefined : nightParam === "1"}
          onClose={() => setOpen(false)}
          rnd={rnd}
        />
      ) : (
        <button type="button" data-testid="room-test-reopen" onClick={() => setOpen(true)}>
          room
        </button>
      )}
    </main>
  );
}
