import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultRoomLayout, withRotation, type RoomLayout } from "./layout";
import { freshWallet, loadRoom, loadWallet, resetWalletsForTests, saveRoom, saveWallet, subscribeWallets, WALLET_PREFIX, type DotWallet } from "../wallet";
import { commitStep, emptyHistory, mapHistory, undoStep, type RoomHistory } from "./history";
import { buyItem, buyUndoKey, refundItem, resetUndoKey, withoutItem } from "./shop";

const KEY = "proj-a";

function walletWith(coins: number, patch: Partial<DotWallet> = {}): DotWallet {
  return { ...freshWallet(), panels: { p1: coins }, ...patch };
}

const stored = () => JSON.parse(window.localStorage.getItem(WALLET_PREFIX + KEY) ?? "null") as DotWallet | null;
const failWrites = () => vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("quota"); });

beforeEach(() => {
  window.localStorage.clear();
  resetWalletsForTests();
});
afterEach(() => {
  vi.restoreAllMocks();
  window.localStorage.clear();
  resetWalletsForTests();
});

describe("buying room items", () => {
  it.each([
    { what: "no wallet", wallet: null, kind: "item" as const, id: "bookshelf", want: { error: "unknown-wallet" } },
    { what: "an unknown id", wallet: walletWith(9_000), kind: "item" as const, id: "spaceship", want: { error: "unknown" } },
    { what: "a starter item", wallet: walletWith(9_000), kind: "item" as const, id: "chair", want: { error: "free" } },
    { what: "an owned item", wallet: walletWith(9_000, { owned: ["bookshelf"], spent: 3_000 }), kind: "item" as const, id: "bookshelf", want: { error: "owned" } },
    { what: "one coin short", wallet: walletWith(2_999), kind: "item" as const, id: "bookshelf", want: { error: "short", need: 1 } },
    { what: "coins already spent", wallet: walletWith(5_000, { spent: 4_000 }), kind: "item" as const, id: "bookshelf", want: { error: "short", need: 2_000 } },
  ])("refuses $what", ({ wallet, kind, id, want }) => {
    if (wallet) saveWallet(KEY, wallet);
    const before = stored();
    expect(buyItem(KEY, kind, id)).toEqual(want);
    expect(stored()).toEqual(before);
  });

  it("buys at exactly the price and tells the wallet's listeners", () => {
    saveWallet(KEY, walletWith(3_000));
    const heard = vi.fn();
    const stop = subscribeWallets(heard);
    const result = buyItem(KEY, "item", "bookshelf");
    stop();
    expect(result).toMatchObject({ price: 3_000, ledger: { spent: 3_000, owned: ["bookshelf"] } });
    expect(stored()).toMatchObject({ spent: 3_000, owned: ["bookshelf"] });
    expect(heard).toHaveBeenCalled();
  });

  it("changes nothing when the wallet cannot be written", () => {
    saveWallet(KEY, walletWith(200_000));
    failWrites();
    expect(buyItem(KEY, "wall", "starry")).toEqual({ error: "save-failed" });
    expect(loadWallet(KEY)).toMatchObject({ spent: 0, wallsOwned: [] });
  });

  it("keys its undo notices by project and item", () => {
    expect(buyUndoKey("proj-a", "sofa")).toBe("room-buy:proj-a:sofa");
    expect(resetUndoKey("proj-a")).toBe("room-reset:proj-a");
  });
});

describe("taking a purchase back", () => {
  function boughtRoom(): { layout: RoomLayout; history: RoomHistory } {
    const base = defaultRoomLayout();
    const once: RoomLayout = { ...base, items: [...base.items, withRotation({ id: "i5", item: "bookshelf", x: 5, y: 0 }, 0)] };
    const twice: RoomLayout = { ...once, items: [...once.items, withRotation({ id: "i6", item: "bookshelf", x: 5, y: 4 }, 0)] };
    const history = commitStep(commitStep(emptyHistory(), base), once);
    return { layout: twice, history };
  }

  it("refunds the price and clears the item from the room and every undo step", () => {
    saveWallet(KEY, walletWith(3_000));
    expect(buyItem(KEY, "item", "bookshelf")).toHaveProperty("price", 3_000);
    const { layout, history } = boughtRoom();
    expect(refundItem(KEY, "item", "bookshelf")).toBe(true);
    expect(stored()).toMatchObject({ spent: 0, owned: [] });
    const clean = (l: RoomLayout) => withoutItem(l, "item", "bookshelf");
    const room = clean(layout);
    expect(room.items.map((p) => p.item)).toEqual(["rug_round", "desk", "chair", "plant_small"]);
    let cleaned = mapHistory(history, clean);
    let current = room;
    for (let step = undoStep(cleaned, current); step; step = undoStep(cleaned, current)) {
      expect(step.layout.items.some((p) => p.item === "bookshelf")).toBe(false);
      ({ layout: current, history: cleaned } = step);
    }
  });

  it.each([
    { kind: "wall" as const, id: "starry", field: "wall" as const, back: "cream" },
    { kind: "floor" as const, id: "marble", field: "floor" as const, back: "oak" },
  ])("puts a returned $kind back to $back", ({ kind, id, field, back }) => {
    const layout = { ...defaultRoomLayout(), [field]: id };
    expect(withoutItem(layout, kind, id)[field]).toBe(back);
    expect(withoutItem(layout, kind, "other")).toBe(layout);
  });

  it.each([
    { what: "no wallet", wallet: null, id: "bookshelf" },
    { what: "an item never bought", wallet: walletWith(9_000), id: "bookshelf" },
    { what: "a starter item", wallet: walletWith(9_000, { owned: ["chair"] }), id: "chair" },
  ])("does nothing for $what", ({ wallet, id }) => {
    if (wallet) saveWallet(KEY, wallet);
    const before = stored();
    expect(refundItem(KEY, "item", id)).toBe(false);
    expect(stored()).toEqual(before);
  });

  it("keeps the item owned and paid for when the refund cannot be written", () => {
    saveWallet(KEY, walletWith(3_000));
    buyItem(KEY, "item", "bookshelf");
    const room = boughtRoom().layout;
    saveRoom(KEY, room);
    failWrites();
    expect(refundItem(KEY, "item", "bookshelf")).toBe(false);
    expect(loadWallet(KEY)).toMatchObject({ spent: 3_000, owned: ["bookshelf"] });
    vi.restoreAllMocks();
    resetWalletsForTests();
    expect(loadWallet(KEY)).toMatchObject({ spent: 3_000, owned: ["bookshelf"] });
    expect(loadRoom(KEY)?.items.filter((p) => p.item === "bookshelf")).toHaveLength(2);
  });
});
