import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listToasts, resetToastsForTests } from "@/ui/toasts";
import { defaultIdentity } from "../identity";
import { defaultRoomLayout, withRotation, type RoomLayout } from "./layout";
import { loadRoom, loadWallet, resetWalletsForTests, saveRoom, saveWallet, walletSummary, type DotWallet } from "../wallet";
import { cellCentre, toStage } from "./fixtures";
import { RoomSheet } from "./RoomSheet";
import { ROOM_ASPECT } from "./view";
import { resetThumbsForTests } from "./thumbs";

/*
 * The sheet and the decorating editor as a person uses them, on a page
 * without WebGL2: the drawer, the shop and keyboard placement still work.
 */

vi.mock("./loader", () => ({
  supportsWebGL2: () => false,
  loadRoom3d: () => Promise.reject(new Error("no 3D here")),
}));

const KEY = "proj-key";

function wallet(coins: number, extra: Partial<DotWallet> = {}): DotWallet {
  return { v: 2, panels: { p1: coins }, spent: 0, owned: [], wallsOwned: [], floorsOwned: [], ...extra };
}

function open(opts: { coins?: number | null; editing?: boolean; onClose?: () => void } = {}) {
  const coins = opts.coins === undefined ? 0 : opts.coins;
  let summary = null;
  if (coins !== null) {
    saveWallet(KEY, wallet(coins));
    summary = walletSummary(loadWallet(KEY)!);
  }
  const onClose = opts.onClose ?? vi.fn();
  const view = render(
    <RoomSheet progress={KEY} identity={{ ...defaultIdentity("p1"), name: "모리" }} crewState="rest" wallet={summary} startEditing={opts.editing ?? true} night={false} onClose={onClose} rnd={() => 0.5} />,
  );
  return { ...view, onClose };
}

function card(name: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>(".dot-room-grid .dot-room-card")].filter((c) => c.querySelector(".dot-room-card-name")?.textContent === name);
  expect(found).toHaveLength(1);
  return found[0];
}
const statusLine = () => document.querySelector(".dot-room-status")!.textContent;
const items = () => (loadRoom(KEY) ?? defaultRoomLayout()).items;
const press = (key: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
const undoButton = () => screen.getByRole("button", { name: "되돌리기" });

beforeEach(() => {
  window.localStorage.clear();
  resetWalletsForTests();
  resetToastsForTests();
  resetThumbsForTests();
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("shop", () => {
  it.each([
    { coins: 2_999, enabled: false, need: "1 코인 더 필요" },
    { coins: 3_000, enabled: true, need: null },
  ])("offers the bookshelf at $coins coins", ({ coins, enabled, need }) => {
    open({ coins });
    const shelf = card("책장");
    const buy = within(shelf).getByRole("button", { name: "책장 사기 · 3,000 코인" }) as HTMLButtonElement;
    expect(buy.disabled).toBe(!enabled);
    expect(shelf.querySelector(".dot-room-need")?.textContent ?? null).toBe(need);
    if (!enabled) return;
    fireEvent.click(buy);
    expect(listToasts().map((t) => [t.message, t.dedupeKey])).toEqual([["책장 샀어요 — 남은 자산 0", `room-buy:${KEY}:bookshelf`]]);
    // Now owned: the shop card became a drawer card.
    expect(card("책장").classList.contains("item")).toBe(true);
  });

  it("takes a purchase back from every placement and every undo step", async () => {
    open({ coins: 3_000 });
    fireEvent.click(within(card("책장")).getByRole("button", { name: /사기/ }));
    const shelf = card("책장");
    fireEvent.keyDown(shelf, { key: "Enter" });
    fireEvent.keyDown(shelf, { key: "Enter" });
    expect(items().filter((p) => p.item === "bookshelf")).toHaveLength(2);
    await act(async () => {
      await listToasts()[0].undo!();
    });
    expect(loadWallet(KEY)).toMatchObject({ spent: 0, owned: [] });
    expect(items().some((p) => p.item === "bookshelf")).toBe(false);
    for (let i = 0; i < 3; i += 1) {
      if ((undoButton() as HTMLButtonElement).disabled) break;
      fireEvent.click(undoButton());
      expect(items().some((p) => p.item === "bookshelf")).toBe(false);
    }
    expect(within(card("책장")).getByRole("button", { name: /사기/ })).toBeTruthy();
  });

  it("puts the wall back to cream when a bought wallpaper is returned", async () => {
    open({ coins: 150_000 });
    fireEvent.click(screen.getByRole("tab", { name: "벽지" }));
    const starry = screen.getByText(/별|starry/i, { selector: ".dot-room-card-name" }).closest(".dot-room-card") as HTMLElement;
    fireEvent.click(within(starry).getByRole("button", { name: /사기/ }));
    const owned = screen.getByText(starry.querySelector(".dot-room-card-name")!.textContent!).closest(".dot-room-card") as HTMLElement;
    fireEvent.click(owned);
    expect(loadRoom(KEY)!.wall).toBe("starry");
    await act(async () => {
      await listToasts()[0].undo!();
    });
    expect(loadRoom(KEY)!.wall).toBe("cream");
  });

  it("keeps the item owned and placed when the refund cannot be written", async () => {
    open({ coins: 3_000 });
    fireEvent.click(within(card("책장")).getByRole("button", { name: /사기/ }));
    fireEvent.keyDown(card("책장"), { key: "Enter" });
    const before = items();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    let failed = false;
    await act(async () => {
      try {
        await listToasts()[0].undo!();
      } catch {
        failed = true;
      }
    });
    expect(failed).toBe(true);
    expect(loadWallet(KEY)).toMatchObject({ spent: 3_000, owned: ["bookshelf"] });
    expect(items()).toEqual(before);
    expect(card("책장").classList.contains("item")).toBe(true);
  });

  it("cannot buy while the wallet is unknown and places only starter items", () => {
    open({ coins: null });
    expect(statusLine()).toBe("자산을 확인하기 전에는 기본 아이템만 놓을 수 있습니다");
    expect((within(card("책장")).getByRole("button", { name: /사기/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(card("책장").querySelector(".dot-room-need")).toBeNull();
  });

  it.each([
    { coins: null, note: "자산을 확인하기 전에는 살 수 없습니다" },
    { coins: 0, note: null },
    { coins: 250_000, note: null },
  ])("says above the shop why nothing can be bought (wallet $coins)", ({ coins, note }) => {
    open({ coins });
    const drawer = screen.getByRole("region", { name: "꾸미기 서랍" });
    expect(within(drawer).queryByTestId("room-shop-unknown")?.textContent ?? null).toBe(note);
    if (note === null) return;
    // On every tab that sells something; the buttons stay off.
    for (const tab of ["벽 장식", "벽지", "바닥"]) {
      fireEvent.click(within(drawer).getByRole("tab", { name: tab }));
      expect(within(drawer).getByTestId("room-shop-unknown").textContent).toBe(note);
      const buys = within(drawer).getAllByRole("button", { name: /사기 ·/ }) as HTMLButtonElement[];
      expect(buys.length).toBeGreaterThan(0);
      expect(buys.every((b) => b.disabled)).toBe(true);
    }
  });
});

describe("editor", () => {
  it("refuses a sixty-first item", () => {
    const full: RoomLayout = { ...defaultRoomLayout(), items: Array.from({ length: 60 }, (_, i) => ({ id: `i${i + 1}`, item: "wall_clock", wall: i % 2 ? "L" : "R", pos: i % 8, h: 0 }) as const) };
    saveRoom(KEY, full);
    open();
    fireEvent.keyDown(card("쿠션 의자"), { key: "Enter" });
    expect(statusLine()).toBe("아이템은 최대 60개까지 놓을 수 있습니다");
    expect(items()).toHaveLength(60);
  });

  it("resets with an undo notice, and its undo and the editor's both bring the room back", async () => {
    const mine: RoomLayout = { ...defaultRoomLayout(), items: [withRotation({ id: "i1", item: "chair", x: 6, y: 6 }, 0)] };
    saveRoom(KEY, mine);
    open();
    fireEvent.click(screen.getByRole("button", { name: "처음 배치로" }));
    expect(items()).toEqual(defaultRoomLayout().items);
    expect(listToasts().map((t) => [t.message, t.dedupeKey])).toEqual([["방을 처음 배치로 돌렸습니다", `room-reset:${KEY}`]]);
    fireEvent.click(undoButton());
    expect(items()).toEqual(mine.items);
    fireEvent.click(screen.getByRole("button", { name: "다시 하기" }));
    expect(items()).toEqual(defaultRoomLayout().items);
    await act(async () => {
      await listToasts()[0].undo!();
    });
    expect(items()).toEqual(mine.items);
  });

  it("undoes with Ctrl+Z, but not inside a text field", () => {
    const outside = document.createElement("input");
    document.body.append(outside);
    open();
    fireEvent.keyDown(card("쿠션 의자"), { key: "Enter" });
    const placed = items();
    outside.focus();
    fireEvent.keyDown(outside, { key: "z", ctrlKey: true });
    expect(items()).toEqual(placed);
    card("쿠션 의자").focus();
    press("z", { ctrlKey: true });
    expect(items()).toEqual(defaultRoomLayout().items);
    press("Z", { ctrlKey: true, shiftKey: true });
    expect(items()).toEqual(placed);
    outside.remove();
  });

  // 202 renders of the whole editor: slow on a busy machine, so a generous limit.
  it("keeps the last hundred undo steps", { timeout: 180_000 }, () => {
    open();
    // Each wall change is one step: 101 of them, alternating between two starter surfaces.
    fireEvent.click(screen.getByRole("tab", { name: "바닥" }));
    const oak = document.querySelector('[data-surface="oak"]') as HTMLElement;
    for (let i = 0; i < 101; i += 1) fireEvent.click(oak);
    let undos = 0;
    while (!(undoButton() as HTMLButtonElement).disabled) {
      fireEvent.click(undoButton());
      undos += 1;
    }
    expect(undos).toBe(100);
  });

  it("neither places nor complains when a drag ends outside the room", () => {
    open();
    const chair = card("쿠션 의자");
    const before = items();
    fireEvent.pointerDown(chair, { clientX: 10, clientY: 500, pointerId: 3, button: 0, pointerType: "mouse" });
    fireEvent.pointerMove(window, { clientX: 30, clientY: 520, pointerId: 3 });
    fireEvent.pointerUp(window, { clientX: -50, clientY: -50, pointerId: 3 });
    expect(items()).toEqual(before);
    expect(statusLine()).toBe("");
  });

  it("places a drawer item with a plain click and selects it", () => {
    open();
    fireEvent.pointerDown(card("쿠션 의자"), { clientX: 10, clientY: 500, pointerId: 4, button: 0, pointerType: "mouse" });
    fireEvent.pointerUp(window, { clientX: 11, clientY: 500, pointerId: 4 });
    expect(items()).toHaveLength(5);
    expect(statusLine()).toBe("쿠션 의자 놓음");
    expect(screen.getByRole("toolbar").textContent).toContain("쿠션 의자");
  });

  it("drops the selection on the first Escape and closes the sheet on the second", () => {
    const { onClose } = open();
    const desk = screen.getByRole("button", { name: "나무 책상", pressed: false });
    fireEvent.click(desk);
    expect(screen.getByRole("button", { name: "나무 책상", pressed: true })).toBeTruthy();
    // Arrow keys move the selected desk; Delete removes it.
    press("ArrowRight");
    expect(items().find((p) => p.id === "i2")).toMatchObject({ x: 0, y: 3 });
    press("Escape");
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "나무 책상", pressed: true })).toBeNull();
    press("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("editor on the stage", () => {
  const WIDTH = 600;
  const HEIGHT = WIDTH / ROOM_ASPECT;
  const at = (x: number, y: number) => {
    const p = toStage(cellCentre(x, y), ROOM_ASPECT);
    return { clientX: p.u * WIDTH, clientY: p.v * HEIGHT };
  };

  beforeEach(() => {
    // Only the stage has a size; the drawer's cards sit below it.
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const stage = this.classList.contains("dot-room-stage");
      return (stage ? { left: 0, top: 0, right: WIDTH, bottom: HEIGHT, width: WIDTH, height: HEIGHT, x: 0, y: 0 } : { left: 0, top: 900, right: 80, bottom: 980, width: 80, height: 80, x: 0, y: 900 }) as DOMRect;
    });
  });

  it("drags a placed chair to free floor, hiding it while carried", () => {
    open();
    const stage = document.querySelector(".dot-room-stage") as HTMLElement;
    // The default chair stands at (1, 2).
    fireEvent.pointerDown(stage, { ...at(1, 2), pointerId: 5, button: 0, pointerType: "mouse" });
    fireEvent.pointerMove(window, { ...at(5, 5), pointerId: 5 });
    expect(stage.dataset.ghost).toBe("ok");
    fireEvent.pointerMove(window, { ...at(0, 2), pointerId: 5 });
    expect(stage.dataset.ghost).toBe("bad");
    fireEvent.pointerMove(window, { ...at(5, 5), pointerId: 5 });
    fireEvent.pointerUp(window, { ...at(5, 5), pointerId: 5 });
    expect(items().find((p) => p.id === "i3")).toMatchObject({ x: 5, y: 5 });
    expect(statusLine()).toBe("쿠션 의자 옮김");
    expect(stage.dataset.ghost).toBeUndefined();
    // A drop on the desk is refused and says so.
    fireEvent.pointerDown(stage, { ...at(5, 5), pointerId: 6, button: 0, pointerType: "mouse" });
    fireEvent.pointerMove(window, { ...at(0, 3), pointerId: 6 });
    fireEvent.pointerUp(window, { ...at(0, 3), pointerId: 6 });
    expect(statusLine()).toBe("여기에는 놓을 수 없습니다");
    expect(items().find((p) => p.id === "i3")).toMatchObject({ x: 5, y: 5 });
  });

  it("moves the selected item with the Move button and the next press", () => {
    open();
    const stage = document.querySelector(".dot-room-stage") as HTMLElement;
    fireEvent.click(screen.getByRole("button", { name: "작은 화분", pressed: false }));
    const move = screen.getByRole("button", { name: "옮기기" });
    fireEvent.click(move);
    expect(move.getAttribute("aria-pressed")).toBe("true");
    fireEvent.pointerMove(stage, { ...at(6, 1), pointerId: 1 });
    expect(stage.dataset.ghost).toBe("ok");
    fireEvent.pointerDown(stage, { ...at(6, 1), pointerId: 1, button: 0, pointerType: "mouse" });
    expect(items().find((p) => p.id === "i4")).toMatchObject({ x: 6, y: 1 });
    expect(statusLine()).toBe("작은 화분 옮김");
    expect(screen.getByRole("button", { name: "옮기기" }).getAttribute("aria-pressed")).toBe("false");
  });
});

describe("sheet", () => {
  it("opens on the room with its hint, focuses its first button and keeps Tab inside", () => {
    open({ editing: false, coins: 1_200 });
    const dialog = screen.getByRole("dialog", { name: "모리의 방" });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "방 닫기" }));
    expect(screen.getByText("이 화면에서는 3D 방을 그릴 수 없습니다")).toBeTruthy();
    expect(dialog.textContent).toContain("자산 1,200 코인");
    const buttons = within(dialog).getAllByRole("button");
    buttons[buttons.length - 1].focus();
    expect(dialog.hasAttribute("data-keys")).toBe(false);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    // Focus moved by the trap still shows its ring, until the pointer is used again.
    expect(dialog.hasAttribute("data-keys")).toBe(true);
    fireEvent.pointerDown(dialog);
    expect(dialog.hasAttribute("data-keys")).toBe(false);
    fireEvent.click(within(dialog).getByRole("button", { name: "방 꾸미기" }));
    expect(screen.getByRole("button", { name: "꾸미기 끝내기" })).toBeTruthy();
  });

  it("closes from the scrim", () => {
    const { onClose } = open({ editing: false });
    const scrim = screen.getAllByRole("button", { name: "방 닫기" }).find((b) => b.classList.contains("dot-room-scrim"))!;
    expect(scrim.tabIndex).toBe(-1);
    fireEvent.click(scrim);
    expect(onClose).toHaveBeenCalled();
  });
});

