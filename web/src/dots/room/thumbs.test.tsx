import { cleanup, configure, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { furnitureDef } from "./catalog";
import { ItemThumb, requestThumb, resetThumbsForTests, subscribeThumbs, thumbOf, thumbVersion } from "./thumbs";

// A busy machine may take a while to get there; the tests wait for states, not times.
configure({ asyncUtilTimeout: 20_000 });

/* The thumbnail queue on a stand-in renderer: one item at a time, in order, each once. */

const rig = vi.hoisted(() => ({
  webgl: true,
  shown: [] as string[],
  renders: 0,
  disposed: 0,
  failOn: null as string | null,
  loads: 0,
}));

vi.mock("./loader", () => ({
  supportsWebGL2: () => rig.webgl,
  loadRoom3d: async () => {
    rig.loads += 1;
    return {
      createRenderer: () => ({ setPixelRatio() {}, setSize() {}, render: () => (rig.renders += 1), dispose: () => (rig.disposed += 1), forceContextLoss() {} }),
      prepareRenderer: () => {},
      createThumbScene: () => ({
        scene: {},
        camera: {},
        show: (id: string) => {
          if (id === rig.failOn) throw new Error("bad model");
          rig.shown.push(id);
        },
        dispose() {},
      }),
    };
  },
}));

beforeEach(() => {
  resetThumbsForTests();
  Object.assign(rig, { webgl: true, shown: [], renders: 0, disposed: 0, failOn: null, loads: 0 });
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(() => "data:image/png;base64,AAAA");
});

afterEach(() => cleanup());

describe("thumbnail queue", () => {
  it("renders queued items once each, in order, on one renderer", async () => {
    const seen: number[] = [];
    const stop = subscribeThumbs(() => seen.push(thumbVersion()));
    for (const id of ["sofa", "bed", "sofa", "window"]) requestThumb(id);
    await waitFor(() => expect(rig.shown).toEqual(["sofa", "bed", "window"]));
    expect(seen).toEqual([1, 2, 3]);
    expect(thumbOf("bed")).toBe("data:image/png;base64,AAAA");
    stop();
    // With no one listening the runner lets its renderer go.
    await waitFor(() => expect(rig.disposed).toBe(1), { timeout: 10_000 });
    expect(rig.loads).toBe(1);
    requestThumb("bed");
    expect(rig.loads).toBe(1);
  });

  it("drops the queue on an error and starts afresh for a later card", async () => {
    rig.failOn = "bed";
    for (const id of ["sofa", "bed", "window"]) requestThumb(id);
    await waitFor(() => expect(rig.disposed).toBe(1));
    expect(rig.shown).toEqual(["sofa"]);
    expect(thumbOf("window")).toBeUndefined();
    rig.failOn = null;
    requestThumb("window");
    await waitFor(() => expect(thumbOf("window")).toBeDefined());
  });

  it("shows a placeholder, then the picture; without WebGL2 it asks for nothing", async () => {
    const { container } = render(<ItemThumb def={furnitureDef("piano")!} />);
    expect(container.querySelector("[data-thumb-pending='piano']")).not.toBeNull();
    await waitFor(() => expect(container.querySelector("img[data-thumb='piano']")).not.toBeNull());
    expect(container.querySelector("img")!.getAttribute("alt")).toBe("");
    cleanup();
    rig.webgl = false;
    render(<ItemThumb def={furnitureDef("arcade")!} />);
    await new Promise((r) => setTimeout(r, 30));
    expect(rig.shown).not.toContain("arcade");
  });
});
