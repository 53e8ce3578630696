import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { installFakeHost } from "@/test/fakeHost";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OfficeMember } from "../officeMember";
import { floorZones, OFFICE_W } from "./building/layout";
import { firePlace } from "./effects";
import { officeMember } from "./fixtures";
import { FloorAlerts, OfficeView } from "./OfficeView";
import { FloorEngine, type SocialActivity } from "./engine/floorEngine";

/*
 * The office view as a person meets it in the page: floor alerts, reduced
 * motion, clicks, stroking and the departed list.
 */

const T0 = Date.UTC(2026, 5, 21, 3, 30); // 12:30 at the office

function mount(members: OfficeMember[], at: { now: number }, extra: { onSelect?: (id: string) => void; onRoom?: (id: string) => void; desks?: Map<string, string> } = {}) {
  const props = { onSelect: extra.onSelect ?? vi.fn(), onRoom: extra.onRoom, speaking: null, onVoice: vi.fn(), desks: extra.desks ?? new Map<string, string>(), now: () => at.now };
  const view = render(<OfficeView members={members} {...props} />);
  return { ...view, again: (next: OfficeMember[]) => view.rerender(<OfficeView members={next} {...props} />) };
}

function reducedMotion(on: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: on && query.includes("reduce"), media: query, addEventListener: () => {}, removeEventListener: () => {},
  }));
}

afterEach(() => {
  vi.useRealTimers();
});

const member = (id: string) => document.querySelector<HTMLButtonElement>(`[data-member="${id}"]`);

describe("FloorAlerts", () => {
  it("marks a floor for 5 s when a member there turns ask or error while another floor is shown", () => {
    const alerts = new FloorAlerts();
    alerts.update([{ id: "a", floor: 2, state: "work" }], 2, 0);
    expect(alerts.active(3, 0)).toBe(false);
    alerts.update([{ id: "a", floor: 3, state: "ask" }], 2, 1_000);
    expect(alerts.active(3, 1_000)).toBe(true);
    expect(alerts.active(3, 5_999)).toBe(true);
    expect(alerts.active(3, 6_000)).toBe(false);
    // Seen on the shown floor, or first seen, it raises nothing.
    alerts.update([{ id: "a", floor: 3, state: "ask" }, { id: "b", floor: 2, state: "error" }], 2, 7_000);
    expect(alerts.active(2, 7_000)).toBe(false);
  });
});

describe("OfficeView", () => {
  it("shows the 3F button with 'new' for 5 s after a member there turns ask while 2F is shown", () => {
    reducedMotion(true);
    const at = { now: T0 };
    const view = mount([officeMember(1, "work"), officeMember(2, "work")], at);
    expect(document.querySelector('[data-floor-button="3"] [data-badge="new"]')).toBeNull();
    at.now = T0 + 1_000;
    view.again([officeMember(1, "ask"), officeMember(2, "work")]);
    const third = document.querySelector('[data-floor-button="3"]')!;
    expect(third.querySelector('[data-badge="new"]')).not.toBeNull();
    expect(third.querySelector('[data-badge="ask"]')).not.toBeNull();
    expect(third.className).toContain("alert");
    at.now = T0 + 6_100;
    view.again([officeMember(1, "ask"), officeMember(2, "work")]);
    expect(document.querySelector('[data-floor-button="3"] [data-badge="new"]')).toBeNull();
  });

  it("under reduced motion hides the time-lapse, leaves come and home out of the menu and nobody walks", () => {
    reducedMotion(true);
    const at = { now: T0 };
    mount([officeMember(1, "work"), officeMember(2, "work"), officeMember(3, "rest")], at, { onRoom: vi.fn() });
    expect(screen.queryByText("타임랩스")).toBeNull();
    expect(document.querySelectorAll(".dot-office-member.walking")).toHaveLength(0);
    expect(document.querySelector(".dot-office")!.className).toContain("reduced");
    fireEvent.click(member("m01")!);
    const menu = screen.getByRole("menu");
    expect([...menu.querySelectorAll("[data-item]")].map((el) => el.getAttribute("data-item"))).toEqual(["chat", "card", "room"]);
  });

  it("opens the radial menu on a click, but not while text is selected", () => {
    reducedMotion(false);
    const at = { now: T0 };
    const onSelect = vi.fn();
    mount([officeMember(1, "work")], at, { onSelect });
    vi.spyOn(window, "getSelection").mockReturnValue({ toString: () => "copied" } as Selection);
    fireEvent.click(member("m01")!);
    expect(screen.queryByRole("menu")).toBeNull();
    vi.mocked(window.getSelection).mockReturnValue({ toString: () => "" } as Selection);
    fireEvent.click(member("m01")!);
    const menu = screen.getByRole("menu");
    expect(menu.getAttribute("aria-label")).toBe("Dot1 메뉴");
    fireEvent.click(within(menu).getByText("대화"));
    expect(onSelect).toHaveBeenCalledWith("m01");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("answers a stroke on an asking member with 지금은 바빠요", () => {
    reducedMotion(false);
    const at = { now: T0 };
    mount([officeMember(1, "ask"), officeMember(2, "work")], at);
    fireEvent.click(document.querySelector('[data-floor-button="3"]')!);
    const target = member("m01")!;
    fireEvent.pointerDown(target, { pointerType: "mouse", button: 0, clientX: 100, clientY: 100 });
    for (const x of [103, 115, 130, 118, 104, 95]) fireEvent.pointerMove(target, { pointerType: "mouse", clientX: x, clientY: 100 });
    fireEvent.pointerUp(target, { pointerType: "mouse", clientX: 95, clientY: 100 });
    expect(screen.getAllByText("지금은 바빠요").length).toBeGreaterThan(0);
  });

  it("lists members that clocked out and opens one's panel from the list", () => {
    reducedMotion(true);
    const at = { now: T0 };
    const onSelect = vi.fn();
    const resting = (activeAt: number) => [officeMember(1, "work"), officeMember(2, "rest", { activeAt, statusSince: activeAt })];
    const view = mount(resting(T0 - 1_000), at, { onSelect });
    expect(screen.queryByText(/퇴근/)).toBeNull();
    for (const step of [60_000, 95_000, 100_000]) {
      at.now = T0 + step;
      act(() => view.again(resting(T0 - 1_000)));
    }
    const open = screen.getByRole("button", { name: "퇴근 1명" });
    fireEvent.click(open);
    const entry = document.querySelector('[data-departed="m02"]')!;
    expect(entry.textContent).toContain("Dot2");
    fireEvent.click(entry);
    expect(onSelect).toHaveBeenCalledWith("m02");
  });

  it("opens the status card from the menu with the member's voice picker, whose change speaks a preview", async () => {
    reducedMotion(true);
    installFakeHost((cmd) => {
      if (cmd === "dot_voice_list") return { pool: [{ id: "v1", name: "Ari" }, { id: "v2", name: "Bo" }], assigned: {} };
      return null;
    });
    try {
      const at = { now: T0 };
      const onVoice = vi.fn();
      render(<OfficeView members={[officeMember(1, "work")]} onSelect={vi.fn()} speaking={null} onVoice={onVoice} desks={new Map()} now={() => at.now} />);
      fireEvent.click(member("m01")!);
      fireEvent.click(within(screen.getByRole("menu")).getByText("상태"));
      const card = screen.getByRole("dialog", { name: "Dot1" });
      const picker = await waitFor(() => within(card).getByRole("combobox"));
      expect(document.activeElement).toBe(picker);
      fireEvent.change(picker, { target: { value: "v2" } });
      await waitFor(() => expect(onVoice).toHaveBeenCalledWith(expect.objectContaining({ panelId: "m01", kind: "preview" })));
    } finally {
      delete (window as { __ZEB_INTERNALS__?: unknown }).__ZEB_INTERNALS__;
    }
  });

  it("burns a fire at the desk of a member that fails and sets off fireworks for a finished build", () => {
    reducedMotion(false);
    const at = { now: T0 };
    const members = (one: OfficeMember["state"], two: OfficeMember["state"]) => [
      officeMember(1, one),
      { ...officeMember(2, two), tool: { name: "Bash" }, doing: { label: "Bash", text: "npm run build" } },
      officeMember(3, "work"),
    ];
    const desks = new Map<string, string>();
    const view = mount(members("work", "work"), at, { desks });
    expect(document.querySelector(".dot-fire")).toBeNull();
    at.now = T0 + 1_000;
    view.again(members("error", "done"));
    const fire = document.querySelector<HTMLElement>('[data-fire="m01"]')!;
    expect(fire).not.toBeNull();
    // The fire stands at the desk the member sat at, whatever the member does.
    const desk = floorZones(2).find((z) => z.name === desks.get("m01"))!;
    expect(desk).toBeDefined();
    const place = firePlace(desk, 2);
    const scale = parseFloat(document.querySelector<HTMLElement>('.dot-office-floor[data-floor="2"] .dot-office-stage')!.style.width) / OFFICE_W;
    expect(parseFloat(fire.style.left)).toBeCloseTo((place.x - place.w / 2) * scale, 3);
    expect(parseFloat(fire.style.top)).toBeCloseTo((place.y - place.h) * scale, 3);
    expect(document.querySelector('[data-fireworks="m02"]')).not.toBeNull();
    expect(document.querySelectorAll('[data-fireworks="m02"] .dot-burst')).toHaveLength(3);
    at.now = T0 + 3_000;
    view.again(members("error", "done"));
    expect(document.querySelector(".dot-fireworks")).toBeNull();
    view.again(members("work", "done"));
    expect(document.querySelector(".dot-fire")).toBeNull();
  });

  it.each([
    ["a board game in play: cards dealt toward the first player, nobody clapping", "board", 500, { board: "-1", plane: false, claps: [] }],
    ["a board game's final phase: the winner claps with both mittens and hides its arms", "board", 26_000, { board: "0", plane: false, claps: ["m02", "m02"] }],
    ["a paper plane in flight", "plane", 400, { board: null, plane: true, claps: [] }],
    ["a paper plane caught: the catcher claps", "plane", 1_500, { board: null, plane: false, claps: ["m02", "m02"] }],
  ] as const)("draws the games' props on the café floor: %s", (_, kind, elapsed, want) => {
    reducedMotion(false);
    const game: SocialActivity = {
      id: `${kind}:1`, kind, members: ["m01", "m02"], states: ["rest", "rest"], targets: [{ x: 1205, y: 699 }, { x: 1455, y: 699 }],
      createdAt: T0 - 20_000, startAt: T0 - elapsed, duration: kind === "board" ? 28_000 : 2_400, winner: "m02",
    };
    const spy = vi.spyOn(FloorEngine.prototype, "socialActivities").mockReturnValue([game]);
    try {
      mount([officeMember(1, "rest"), officeMember(2, "rest"), officeMember(3, "work")], { now: T0 });
      fireEvent.click(document.querySelector('[data-floor-button="1"]')!);
      expect(document.querySelector(".dot-board-game")?.getAttribute("data-board-toward") ?? null).toBe(want.board);
      expect(document.querySelector(".dot-plane") !== null).toBe(want.plane);
      const hands = [...document.querySelectorAll(".dot-clap-hand")];
      expect(hands.map((h) => h.getAttribute("data-clap"))).toEqual(want.claps);
      for (const h of hands) expect(h.querySelector("svg")).not.toBeNull();
      for (const id of ["m01", "m02"]) {
        const arms = member(id)?.querySelector(".plush-arms") ?? null;
        expect(arms === null).toBe(want.claps.includes(id as never));
      }
    } finally {
      spy.mockRestore();
    }
  });

  it("draws the lift's doors over the members but under their name tags and bubbles", () => {
    reducedMotion(true);
    mount([officeMember(1, "work"), officeMember(2, "work"), officeMember(3, "error"), officeMember(4, "ask")], { now: T0 });
    const door = document.querySelector<HTMLElement>(".dot-elevator")!;
    const z = (el: Element) => Number((el as HTMLElement).style.zIndex);
    const tags = [...document.querySelectorAll(".dot-name-tag-wrap")];
    const bubbles = [...document.querySelectorAll(".dot-bubble")].map((b) => b.parentElement!);
    const figures = [...document.querySelectorAll(".dot-office-member")];
    expect(tags.length).toBeGreaterThan(0);
    expect(figures.length).toBeGreaterThan(0);
    // One stacking context: the numbers compare only among siblings.
    for (const el of [...tags, ...bubbles]) {
      expect(el.parentElement).toBe(door.parentElement);
      expect(z(el)).toBeGreaterThan(z(door));
    }
    for (const el of figures) expect(z(el)).toBeLessThan(z(door));
  });

  it("shows the empty text without members", () => {
    reducedMotion(false);
    mount([], { now: T0 });
    expect(screen.getByText("열린 터미널 탭이 없습니다")).toBeTruthy();
  });
});

describe("OfficeView frame loop", () => {
  /** Animation frames the test runs by hand, on the clock the view reads. */
  function handFrames(at: { now: number }) {
    const pending: FrameRequestCallback[] = [];
    let asked = 0;
    vi.stubGlobal("requestAnimationFrame", (run: FrameRequestCallback) => {
      pending.push(run);
      asked += 1;
      return asked;
    });
    vi.stubGlobal("cancelAnimationFrame", () => {});
    return {
      get asked() {
        return asked;
      },
      get pending() {
        return pending.length;
      },
      /** Runs frames 16 ms apart while the view asks for them, at most `most`; answers how many ran. */
      run(most: number): number {
        let ran = 0;
        while (pending.length > 0 && ran < most) {
          at.now += 16;
          const batch = pending.splice(0);
          act(() => {
            for (const frame of batch) frame(at.now - T0);
          });
          ran += 1;
        }
        return ran;
      },
    };
  }

  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("asks for no frame while nothing changes, and for the next one as soon as a Dot's state changes", () => {
    reducedMotion(false);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const at = { now: T0 };
    const frames = handFrames(at);
    // Two Dots asleep in the café (idle for 40 minutes, so they take no trips): after settling nothing moves.
    const asleep = (i: number, state: OfficeMember["state"] = "rest") => officeMember(i, state, { idleKnown: false, activeAt: T0 - 40 * 60_000 });
    const view = mount([asleep(1), asleep(2)], at);
    fireEvent.click(document.querySelector('[data-floor-button="1"]')!);
    const settling = frames.run(600);
    expect(settling).toBeLessThan(600);
    expect(frames.pending).toBe(0);

    // Ten seconds at rest: the view clock and the building's slow steps run. A line that changes is drawn
    // and looked at once, but nothing asks for frame after frame (the display's rate would be 600).
    let ran = 0;
    for (let i = 0; i < 40; i += 1) {
      at.now += 250;
      act(() => {
        vi.advanceTimersByTime(250);
      });
      ran += frames.run(100);
    }
    expect(ran).toBeLessThan(5);
    expect(frames.pending).toBe(0);
    expect(member("m01")!.className).toContain("dot-rest");

    // The state change is drawn at once and the loop runs again: the Dot gets up and heads for its desk upstairs.
    view.again([asleep(1, "work"), asleep(2)]);
    expect(member("m01")!.className).toContain("dot-work");
    expect(frames.pending).toBe(1);
    const moving = frames.run(40);
    expect(moving).toBe(40);
    expect(frames.pending).toBe(1);
  });

  it("wakes on the pointer over the floor and sleeps again once nothing follows from it", () => {
    reducedMotion(false);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const at = { now: T0 };
    const frames = handFrames(at);
    mount([officeMember(1, "work"), officeMember(2, "work")], at);
    frames.run(600);
    expect(frames.pending).toBe(0);
    const floor = document.querySelector<HTMLElement>(".dot-office-floor")!;
    fireEvent.pointerMove(floor, { pointerType: "mouse", clientX: 10, clientY: 10 });
    expect(frames.pending).toBe(1);
    expect(frames.run(600)).toBeLessThan(600);
    expect(frames.pending).toBe(0);
  });
});
