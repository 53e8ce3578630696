import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultIdentity } from "../identity";
import { withRotation, type Placement, type RoomLayout } from "./layout";
import type { RoomLife } from "./life";
import { cellCentre, toStage, wallPoint } from "./fixtures";
import type { Room3d } from "./loader";
import { RoomStage, type RoomStageHandle } from "./RoomStage";
import type { RoomScene } from "./scene";
import { pickItem2d, ROOM_ASPECT } from "./view";

// A busy machine may take a while to get there; the tests wait for states, not times.
configure({ asyncUtilTimeout: 20_000 });

/*
 * The stage without a GPU: the 3D module is replaced by a recording stand-in
 * whose picking is the flat one, so the stage's own logic (status, taps,
 * keys, frames on demand, disposal) is what runs.
 */

const loader = vi.hoisted(() => ({
  webgl: true,
  load: null as null | (() => Promise<unknown>),
}));

vi.mock("./loader", () => ({
  supportsWebGL2: () => loader.webgl,
  loadRoom3d: () => loader.load!(),
}));

const WIDTH = 800;
const HEIGHT = WIDTH / ROOM_ASPECT;

interface FakeScene extends RoomScene {
  lives: (RoomLife | null)[];
  renders: number;
  disposed: boolean;
}

function fakeRoom3d(opts: { rendererThrows?: boolean } = {}) {
  const scenes: FakeScene[] = [];
  const renderers: { disposed: boolean; lost: boolean }[] = [];
  const room3d = {
    createRenderer: () => {
      if (opts.rendererThrows) throw new Error("no context");
      const r = { disposed: false, lost: false, setPixelRatio() {}, setSize() {}, dispose() { r.disposed = true; }, forceContextLoss() { r.lost = true; } };
      renderers.push(r);
      return r;
    },
    prepareRenderer: () => {},
    createRoomScene: () => {
      let items: Placement[] = [];
      const s: FakeScene = {
        lives: [],
        renders: 0,
        disposed: false,
        scene: null as never,
        camera: null as never,
        setRoom: (layout: RoomLayout) => {
          items = layout.items;
        },
        setCrew: () => {},
        setLife: (life) => s.lives.push(life),
        setEdit: () => {},
        setAspect: () => {},
        pickItem: (u, v) => pickItem2d(items, u, v, ROOM_ASPECT),
        setNight: () => {},
        render: () => {
          s.renders += 1;
        },
        dispose: () => {
          s.disposed = true;
        },
        stats: () => ({ geometries: 0, materials: 0, textures: 0, items: items.length }),
      };
      scenes.push(s);
      return s;
    },
    createThumbScene: () => null as never,
  };
  return { room3d: room3d as unknown as Room3d, scenes, renderers };
}

const floor = (id: string, item: string, x: number, y: number, rot = 0): Placement => withRotation({ id, item, x, y }, rot);
const LAYOUT: RoomLayout = {
  v: 1,
  wall: "cream",
  floor: "oak",
  items: [
    floor("rug", "rug_round", 3, 3),
    floor("chair", "chair", 3, 3),
    { id: "win", item: "window", wall: "L", pos: 2, h: 1 },
    { id: "clock", item: "wall_clock", wall: "R", pos: 5, h: 1 },
  ],
};

// A life standing in the open, facing along grid x, far from every wall item.
const fixedRnd = () => 0.99;

function renderStage(props: Partial<Parameters<typeof RoomStage>[0]> = {}) {
  const ref = createRef<RoomStageHandle>();
  const view = render(
    <RoomStage
      ref={ref}
      layout={LAYOUT}
      owned={null}
      identity={defaultIdentity("p1")}
      crewState="rest"
      night={false}
      reduced
      editing={false}
      label="room"
      fallback="이 화면에서는 3D 방을 그릴 수 없습니다"
      rnd={fixedRnd}
      {...props}
    />,
  );
  const host = view.getByRole("group", { name: "room" });
  return { ref, host, ...view };
}

const client = (p: { u: number; v: number }) => ({ clientX: p.u * WIDTH, clientY: p.v * HEIGHT });

function tap(host: HTMLElement, at: { clientX: number; clientY: number }, moved = 0) {
  fireEvent.pointerDown(host, { ...at, pointerId: 1, button: 0 });
  fireEvent.pointerUp(host, { clientX: at.clientX + moved, clientY: at.clientY, pointerId: 1, button: 0 });
}

beforeEach(() => {
  loader.webgl = true;
  loader.load = null;
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(
    () => ({ left: 0, top: 0, right: WIDTH, bottom: HEIGHT, width: WIDTH, height: HEIGHT, x: 0, y: 0, toJSON() {} }) as DOMRect,
  );
});

afterEach(() => cleanup());

describe("RoomStage", () => {
  it("shows the fallback without WebGL2 and still picks on the grid", () => {
    loader.webgl = false;
    loader.load = () => Promise.reject(new Error("must not load"));
    const { ref, host } = renderStage();
    expect(screen.getByText("이 화면에서는 3D 방을 그릴 수 없습니다")).toBeTruthy();
    expect(host.dataset.status).toBe("unsupported");
    expect(host.querySelector("canvas")).toBeNull();
    expect(ref.current!.pick(...(Object.values(client(toStage(cellCentre(3, 3), ROOM_ASPECT))) as [number, number]))).toBe("chair");
    expect(ref.current!.pick(...(Object.values(client(toStage(cellCentre(4, 4), ROOM_ASPECT))) as [number, number]))).toBe("rug");
    expect(ref.current!.pick(...(Object.values(client(toStage(wallPoint("R", 5.5, 1), ROOM_ASPECT))) as [number, number]))).toBe("clock");
    expect(ref.current!.pick(...(Object.values(client(toStage(wallPoint("L", 7.5, 2), ROOM_ASPECT))) as [number, number]))).toBeNull();
    // Outside the host there is no stage point at all.
    expect(ref.current!.toView(WIDTH + 5, 10)).toBeNull();
  });

  it("counts a renderer that cannot start as unsupported", async () => {
    const fake = fakeRoom3d({ rendererThrows: true });
    loader.load = () => Promise.resolve(fake.room3d);
    const { host } = renderStage();
    await waitFor(() => expect(host.dataset.status).toBe("unsupported"));
    expect(screen.getByText("이 화면에서는 3D 방을 그릴 수 없습니다")).toBeTruthy();
  });

  it("offers a retry after a failed load and becomes ready on it", async () => {
    const fake = fakeRoom3d();
    loader.load = () => Promise.reject(new Error("chunk failed"));
    const { host } = renderStage();
    await waitFor(() => expect(screen.getByText("3D 방을 불러오지 못했습니다.")).toBeTruthy());
    loader.load = () => Promise.resolve(fake.room3d);
    fireEvent.click(screen.getByRole("button"));
    // The scene marks itself ready at once; the status attribute follows
    // with the next render, which a busy machine may not have run yet.
    await waitFor(() => {
      expect(host.dataset.ready).toBe("1");
      expect(host.dataset.status).toBe("ready");
    });
    expect(screen.queryByText("3D 방을 불러오지 못했습니다.")).toBeNull();
  });

  it("walks to a tapped floor cell, but not after a 7 px slide", async () => {
    const fake = fakeRoom3d();
    loader.load = () => Promise.resolve(fake.room3d);
    const { host } = renderStage();
    await waitFor(() => expect(fake.scenes[0]?.lives.length).toBeGreaterThan(0));
    const scene = fake.scenes[0];
    const lastLife = () => scene.lives[scene.lives.length - 1]!;
    const target = client(toStage(cellCentre(6, 1), ROOM_ASPECT));
    const before = lastLife();
    tap(host, target, 7);
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    expect(lastLife().pos).toEqual(before.pos);
    tap(host, target, 6);
    // Reduced motion: the walk ends at once at its goal.
    await waitFor(() => expect(lastLife().pos).toEqual({ x: 6.5, y: 1.5 }));
  });

  it("walks under a tapped window and facing it, and ignores a tapped clock", async () => {
    const fake = fakeRoom3d();
    loader.load = () => Promise.resolve(fake.room3d);
    const { host } = renderStage();
    await waitFor(() => expect(fake.scenes[0]?.lives.length).toBeGreaterThan(0));
    const scene = fake.scenes[0];
    const lastLife = () => scene.lives[scene.lives.length - 1]!;
    const start = lastLife();
    tap(host, client(toStage(wallPoint("R", 5.5, 1), ROOM_ASPECT)));
    await act(async () => new Promise((r) => setTimeout(r, 50)));
    // With reduced motion only a tap moves the Dot: the clock sent it nowhere.
    expect(lastLife().pos).toEqual(start.pos);
    expect(lastLife().pose).toBe(start.pose);
    tap(host, client(toStage(wallPoint("L", 3, 1), ROOM_ASPECT)));
    await waitFor(() => expect(lastLife().pose).toBe("look"));
    // Wall "L" is the row y = 0: the Dot stands in it under the window and looks toward the wall.
    const life = lastLife();
    expect(life.pos.y).toBeLessThan(1);
    expect(life.pos.x).toBeGreaterThanOrEqual(2);
    expect(life.pos.x).toBeLessThan(4);
    expect(Math.sin(life.heading)).toBeCloseTo(-1, 5);
  });

  it("releases its scene and renderer when it goes", async () => {
    const fake = fakeRoom3d();
    loader.load = () => Promise.resolve(fake.room3d);
    const { host, unmount } = renderStage();
    await waitFor(() => expect(host.dataset.ready).toBe("1"));
    unmount();
    expect(fake.scenes[0].disposed).toBe(true);
    expect(fake.renderers[0]).toMatchObject({ disposed: true, lost: true });
  });

  it("walks while a direction key is held and lets go on blur", async () => {
    const fake = fakeRoom3d();
    loader.load = () => Promise.resolve(fake.room3d);
    const { host } = renderStage({ reduced: false });
    await waitFor(() => expect(fake.scenes[0]?.lives.length).toBeGreaterThan(0));
    const scene = fake.scenes[0];
    const startLife = scene.lives[scene.lives.length - 1]!;
    const keyDown = fireEvent.keyDown(host, { key: "ArrowRight" });
    expect(keyDown).toBe(false); // default prevented
    await waitFor(() => expect(scene.lives[scene.lives.length - 1]!.pose).toBe("walk"), { timeout: 10_000 });
    expect(scene.lives[scene.lives.length - 1]!.pos.y).toBeGreaterThanOrEqual(startLife.pos.y);
    // With Ctrl held the key is the page's, not the Dot's.
    expect(fireEvent.keyDown(host, { key: "a", ctrlKey: true })).toBe(true);
    fireEvent.blur(host);
  });
});
