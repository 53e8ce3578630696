import { describe, expect, it } from "vitest";
import { busyBox, cameraTarget, clampCamera, easeCamera, edgeArrow, edges, panFraction, type CameraMember } from "./camera";
import {
  contextMeter, grantParticles, heatStage, isStacked, launchesFireworks, liveMembers, particleBudget, particleRequests, stackedFloorSize, stageSize,
  type FloorEffects,
} from "./stage";
import type { DotState } from "../officeMember";

describe("stage sizes and stacking", () => {
  it.each([
    // viewport, stage, why
    [{ w: 600, h: 500 }, { w: 880, h: 495 }, "a narrow viewport gets a wider stage that pans"],
    [{ w: 600, h: 300 }, { w: 533, h: 300 }, "a short viewport keeps 16:9 at its height and needs no panning"],
    [{ w: 1200, h: 675 }, { w: 1200, h: 675 }, "the default host fits exactly"],
    [{ w: 2000, h: 675 }, { w: 1200, h: 675 }, "a wide viewport is limited by its height"],
    [{ w: 1000, h: 900 }, { w: 1000, h: 563 }, "a tall viewport is limited by its width"],
  ])("%o gives %o (%s)", (viewport, stage) => {
    expect(stageSize(viewport, false)).toEqual(stage);
  });

  it("stacks at 880 px a floor and goes back only below 840", () => {
    const host = (floorW: number) => ({ w: 3000, h: Math.ceil((floorW * 9) / 16) * 4 + 36 });
    expect(isStacked({ w: 880, h: 2016 }, false)).toBe(true);
    expect(stackedFloorSize({ w: 880, h: 2016 })).toEqual({ w: 880, h: 495 });
    expect(isStacked({ w: 879, h: 2016 }, false)).toBe(false);
    expect(isStacked(host(860), false)).toBe(false);
    expect(isStacked(host(860), true)).toBe(true);
    expect(isStacked({ w: 840, h: 3000 }, true)).toBe(true);
    expect(isStacked({ w: 839, h: 3000 }, true)).toBe(false);
    // The stacked layout shows each floor at the host's given size.
    expect(stageSize({ w: 900, h: 506 }, true)).toEqual({ w: 900, h: 506 });
  });
});

describe("particle budget", () => {
  const none: FloorEffects = {
    petted: [], relay: [], fireworks: [], celebrating: [], extinguishing: [], fires: [], heat: [], smallProps: [], machineSteam: false, weather: false,
  };

  it("splits 60 between the floors shown and gives nothing while quiet", () => {
    expect([particleBudget(1, false), particleBudget(4, false), particleBudget(1, true), particleBudget(4, true)]).toEqual([60, 15, 0, 0]);
  });

  it("grants requests whole, in order, skipping one that does not fit and granting later smaller ones", () => {
    const fx: FloorEffects = {
      ...none,
      petted: ["p"],
      fireworks: ["f", "g"],
      celebrating: ["c1", "c2"],
      fires: ["x"],
      heat: [{ id: "h", stage: 2 }, { id: "k", stage: 0 }],
      smallProps: [{ id: "s", kind: "typing" }, { id: "t", kind: "coffee" }],
      machineSteam: true,
      weather: true,
    };
    const requests = particleRequests(fx);
    expect(requests.map((r) => `${r.key}=${r.count}`)).toEqual([
      "pet:p=4", "fireworks:f=18", "confetti:c1=16", "confetti:c2=16", "smoke:x=4", "heat:h=3", "props:s=3", "props:t=1", "machine=3", "weather=12",
    ]);
    const single = grantParticles(60, requests);
    // 4 + 18 + 16 + 16 = 54; smoke (4) would pass 58 ≤ 60, heat 3 does not fit, props 1 does.
    expect(Object.fromEntries(single)).toMatchObject({ "pet:p": 4, "fireworks:f": 18, "confetti:c1": 16, "confetti:c2": 16, "smoke:x": 4, "heat:h": 0, "props:s": 0, "props:t": 1, machine: 0, weather: 0 });
    const stacked = grantParticles(15, requests);
    expect(Object.fromEntries(stacked)).toMatchObject({ "pet:p": 4, "fireworks:f": 0, "confetti:c1": 0, "smoke:x": 4, "heat:h": 3, "props:s": 3, "props:t": 1, machine: 0 });
    expect([...grantParticles(0, requests).values()].every((n) => n === 0)).toBe(true);
  });

  it("lets only the first ten members animate, three per floor when stacked, asking ones first", () => {
    const states: DotState[] = ["rest", "done", "queue", "work", "error", "ask"];
    const members = Array.from({ length: 14 }, (_, i) => ({ id: `m${String(i).padStart(2, "0")}`, state: states[i % 6] }));
    const live = liveMembers(members, 1);
    expect(live.size).toBe(10);
    // Both rest members (m00, m06, m12) are the last, and only one of the three done ones is left out too.
    expect(["m00", "m06", "m12"].some((id) => live.has(id))).toBe(false);
    expect(live.has("m05") && live.has("m11") && live.has("m04")).toBe(true);
    const stacked = liveMembers(members, 4);
    expect([...stacked].sort()).toEqual(["m04", "m05", "m11"]);
  });
});

describe("fireworks words", () => {
  it.each([
    ["shell", ["npm run build"], true],
    ["shell", ["git push && 배포"], true],
    ["shell", ["Docker compose up"], true],
    ["shell", ["vercel --prod"], true],
    ["shell", ["eas submit"], true],
    ["shell", ["run eas"], true],
    ["shell", ["please increase it"], false],
    ["shell", ["easy does it"], false],
    ["shell", ["grep teas"], false],
    ["read", ["npm run build"], false],
    ["shell", [null, "release notes"], true],
  ] as const)("%s %o → %s", (kind, texts, expected) => {
    expect(launchesFireworks(kind, texts)).toBe(expected);
  });
});

describe("context meter", () => {
  it.each([
    [null, null, 0],
    [0, null, 0],
    [100_000, { fraction: 0.2, tone: "ok" }, 0],
    [200_000, { fraction: 0.4, tone: "warn" }, 0],
    [400_000, { fraction: 0.8, tone: "warn" }, 1],
    [700_000, { fraction: 1, tone: "high" }, 2],
  ] as const)("%s tokens", (tokens, meter, heat) => {
    expect(contextMeter(tokens)).toEqual(meter);
    expect(heatStage(tokens)).toBe(heat);
  });
});

describe("camera", () => {
  const stage = { w: 880, h: 495 };
  const viewport = { w: 600, h: 500 };
  const worker = (x: number, y: number, state: DotState = "work"): CameraMember => ({ state, x, y, size: 106 / 1664 });

  it("'all' fits the whole stage, centred", () => {
    const cam = cameraTarget({ mode: "all", stage, viewport, members: [] });
    expect(cam.zoom).toBeCloseTo(600 / 880, 6);
    expect(cam.x).toBeCloseTo(0, 6);
    expect(cam.y).toBeCloseTo((500 - 495 * cam.zoom) / 2, 6);
  });

  it("'busy' fits the box of working and asking members at most 2.4 times, and without them shows the scene at zoom 1", () => {
    const single = cameraTarget({ mode: "busy", stage: { w: 1200, h: 675 }, viewport: { w: 1200, h: 675 }, members: [worker(0.5, 0.5), worker(0.1, 0.9, "rest")] });
    expect(single.zoom).toBeCloseTo(2.4, 6);
    const box = busyBox([worker(0.2, 0.5), worker(0.8, 0.5, "ask")])!;
    expect(box.x0).toBeCloseTo(0.2 - 0.7 * (106 / 1664), 6);
    expect(box.x1).toBeCloseTo(0.8 + 0.7 * (106 / 1664), 6);
    const wide = cameraTarget({ mode: "busy", stage: { w: 1200, h: 675 }, viewport: { w: 1200, h: 675 }, members: [worker(0.2, 0.5), worker(0.8, 0.5, "ask")] });
    expect(wide.zoom).toBeCloseTo(1 / (box.x1 - box.x0), 6);
    expect(cameraTarget({ mode: "busy", stage, viewport, members: [worker(0.5, 0.5, "done")] })).toEqual(cameraTarget({ mode: "look", stage, viewport, members: [] }));
    // A box is never thinner than 0.12 of the scene.
    const thin = busyBox([worker(0.999, 0.02)])!;
    expect(thin.x1 - thin.x0).toBeCloseTo(0.12, 6);
    expect(thin.x1).toBeLessThanOrEqual(1);
  });

  it("'look' centres on the busy members and pans toward the pointer's edge beyond the middle 22 %", () => {
    const centred = cameraTarget({ mode: "look", stage, viewport, members: [] });
    expect(centred).toEqual({ zoom: 1, x: -140, y: 2.5 });
    expect(cameraTarget({ mode: "look", stage, viewport, members: [], pointer: { x: 0.55, y: 0.5 } }).x).toBeCloseTo(-140, 6);
    expect(cameraTarget({ mode: "look", stage, viewport, members: [], pointer: { x: 1, y: 0.5 } }).x).toBeCloseTo(-280, 6);
    expect(cameraTarget({ mode: "look", stage, viewport, members: [], pointer: { x: 0, y: 0.5 } }).x).toBeCloseTo(0, 6);
    expect(panFraction(0.5 + 0.61 / 2)).toBeCloseTo(0.5, 6);
    expect(panFraction(0.2)).toBeCloseTo(-(0.6 - 0.22) / 0.78, 6);
    // A busy member at the far right pulls the centre there, clamped so the stage still covers the viewport.
    expect(cameraTarget({ mode: "look", stage, viewport, members: [worker(0.97, 0.5)] }).x).toBeCloseTo(-280, 6);
  });

  it("clamps zoom to 0.2..3 and keeps a larger stage over the viewport, a smaller one centred", () => {
    expect(clampCamera({ x: 50, y: 0, zoom: 5 }, stage, viewport).zoom).toBe(3);
    expect(clampCamera({ x: 50, y: 0, zoom: 0.01 }, stage, viewport)).toEqual({ zoom: 0.2, x: (600 - 176) / 2, y: (500 - 99) / 2 });
    expect(clampCamera({ x: 50, y: -900, zoom: 1 }, stage, viewport)).toEqual({ zoom: 1, x: 0, y: 2.5 });
    expect(clampCamera({ x: -900, y: 0, zoom: 1 }, stage, viewport).x).toBe(-280);
  });

  it("eases by 1 - exp(-dt·rate) with dt clamped, and snaps when close", () => {
    const from = { x: 0, y: 0, zoom: 1 };
    const to = { x: -100, y: 0, zoom: 1 };
    expect(easeCamera(from, to, 0.05, 4).x).toBeCloseTo(-100 * (1 - Math.exp(-0.2)), 6);
    expect(easeCamera(from, to, 5, 4).x).toBeCloseTo(-100 * (1 - Math.exp(-0.4)), 6);
    expect(easeCamera({ x: -99.8, y: 0, zoom: 1.001 }, to, 0.016, 4)).toEqual(to);
  });

  it("shows edge shades and the minimap only while the stage runs past the viewport, and arrows toward heads off screen", () => {
    expect(edges({ x: -140, y: 2.5, zoom: 1 }, stage, viewport)).toEqual({ left: true, right: true, minimap: true });
    expect(edges({ x: 0, y: 0, zoom: 1 }, { w: 533, h: 300 }, { w: 600, h: 300 })).toEqual({ left: false, right: false, minimap: false });
    expect(edgeArrow({ x: 300, y: 200 }, viewport)).toBeNull();
    const arrow = edgeArrow({ x: 700, y: 250 }, viewport)!;
    expect(arrow.x).toBe(574);
    expect(arrow.angle).toBeCloseTo(0, 6);
  });
});

describe("figure props and arms", () => {
  it.each([
    ["approval", null, "document", "paper"],
    ["coffee", null, "cup", "snack"],
    ["shell", null, "terminal", undefined],
    ["walk", "bag", "bag", "paper"],
    ["walk", "cup", "cup", "snack"],
    ["stretch", null, null, "stretch"],
    ["celebrate", null, null, "highfive"],
    ["welcome", null, null, "wave"],
    ["type", null, null, undefined],
  ] as const)("%s carrying %s holds %s with arms %s", async (act, carry, prop, arms) => {
    const { armPoseOf, heldProp } = await import("./MemberFigure");
    expect(heldProp(act, carry)).toBe(prop);
    expect(armPoseOf(act, carry)).toBe(arms);
  });

  it("pets after 40 px of stroking with a reversal, not before", async () => {
    const { strokePets, strokeStep } = await import("./MemberFigure");
    let s = { total: 0, runs: 0, dir: 0, lastX: 0 };
    for (const x of [1, 20, 45]) s = strokeStep(s, x);
    expect(strokePets(s)).toBe(false);
    s = strokeStep(s, 30);
    expect(s.runs).toBe(2);
    expect(strokePets(s)).toBe(true);
  });
});
