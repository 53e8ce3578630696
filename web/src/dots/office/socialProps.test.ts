import { describe, expect, it } from "vitest";
import type { SocialActivity } from "./engine/floorEngine";
import { boardProps, clapHands, planeAt, planeFlight } from "./socialProps";

const T0 = 1_000_000;

function activity(kind: SocialActivity["kind"], over: Partial<SocialActivity> = {}): SocialActivity {
  const base: Record<SocialActivity["kind"], Partial<SocialActivity>> = {
    board: { members: ["a", "b"], targets: [{ x: 1250, y: 640 }, { x: 1480, y: 640 }], duration: 28_000, winner: "b" },
    plane: { members: ["a", "b"], targets: [{ x: 300, y: 600 }, { x: 700, y: 500 }], duration: 2_400, winner: "a" },
    relay: { members: ["a", "b"], targets: [{ x: 400, y: 600 }, { x: 520, y: 600 }], duration: 2_400, winner: "a" },
    coffee: { members: ["a", "b"], targets: [{ x: 1300, y: 500 }, { x: 1400, y: 500 }], duration: 60_000, winner: "a" },
  };
  return { id: `${kind}:1`, kind, states: ["rest", "rest"], createdAt: T0 - 5_000, startAt: T0, members: [], targets: [], duration: 0, winner: "a", ...base[kind], ...over };
}

describe("board game props", () => {
  it.each([
    ["not started yet", { startAt: null }, 0, null],
    ["the first player's turn (left of the cards)", {}, 500, { toward: -1, player: "a" }],
    ["the second player's turn (right of the cards)", {}, 3_200, { toward: 1, player: "b" }],
    ["turns go round again", {}, 6_100, { toward: -1, player: "a" }],
    ["the last 2.4 s: the winner cheers, no dealing", {}, 28_000 - 2_400, { toward: 0, player: null }],
    ["over", {}, 28_000, null],
  ] as const)("%s", (_, over, after, want) => {
    const props = boardProps(activity("board", over), T0 + after);
    if (want === null) expect(props).toBeNull();
    else expect(props).toEqual({ cards: { x: 1365, y: 634, width: 64 }, die: { x: 1410, y: 638 }, ...want });
  });

  it("is no prop of other games", () => {
    expect(boardProps(activity("coffee"), T0 + 500)).toBeNull();
  });
});

describe("paper plane", () => {
  it("flies from the thrower to the catcher, both 50 px up, during the first 1.2 s only", () => {
    const throwing = activity("plane");
    expect(planeFlight(throwing, T0 + 400)).toEqual({ from: { x: 300, y: 550 }, to: { x: 700, y: 450 }, elapsed: 400, duration: 1_200 });
    expect(planeFlight(throwing, T0 + 1_200)).toBeNull();
    expect(planeFlight(activity("plane", { startAt: null }), T0)).toBeNull();
    expect(planeFlight(activity("board"), T0 + 400)).toBeNull();
  });

  it("starts and lands on its ends and arcs above the straight line between", () => {
    const flight = planeFlight(activity("plane"), T0)!;
    expect(planeAt(flight, 0)).toEqual(flight.from);
    expect(planeAt(flight, 1)).toEqual(flight.to);
    const middle = planeAt(flight, 0.5);
    expect(middle.x).toBeCloseTo(500);
    expect(middle.y).toBeLessThan((flight.from.y + flight.to.y) / 2);
  });
});

describe("clapping mittens", () => {
  const feet = new Map([["a", { x: 400, y: 600 }], ["b", { x: 520, y: 610 }]]);

  it.each([
    ["relay members clap at once", activity("relay"), 100, [["a", 540], ["b", 550]]],
    ["the plane's catcher only from 1.2 s on", activity("plane"), 1_100, []],
    ["the plane's catcher after 1.2 s", activity("plane"), 1_300, [["b", 550]]],
    ["nobody during a board game's play", activity("board"), 10_000, []],
    ["the board winner in the final phase, higher up", activity("board"), 26_000, [["b", 518]]],
    ["nobody in a coffee chat", activity("coffee"), 5_000, []],
  ] as const)("%s", (_, game, after, want) => {
    const hands = clapHands([game], feet, T0 + after);
    expect(hands.map((h) => [h.id, h.left.y])).toEqual(want);
    for (const h of hands) {
      const at = feet.get(h.id)!;
      expect([h.left.x, h.right.x, h.right.y]).toEqual([at.x - 32, at.x + 32, h.left.y]);
    }
  });

  it("skips members without feet on this floor and activities not started", () => {
    expect(clapHands([activity("relay")], new Map([["b", { x: 0, y: 0 }]]), T0 + 100).map((h) => h.id)).toEqual(["b"]);
    expect(clapHands([activity("relay", { startAt: null })], feet, T0 + 100)).toEqual([]);
  });
});
