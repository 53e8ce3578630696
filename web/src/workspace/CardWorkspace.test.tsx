import { act, render } from "@testing-library/react";
import { beforeAll, expect, it, vi } from "vitest";
import { CardWorkspace } from "./CardWorkspace";
import { LAYOUT_KEY } from "./layoutStore";

// Rendering is slow on a loaded machine; no case here measures time.
vi.setConfig({ testTimeout: 60_000 });

beforeAll(() => {
  // The docking library measures its box; jsdom has no layout.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const tabTitles = () => [...document.querySelectorAll(".dv-tab")].map((t) => t.textContent?.trim()).sort();
const DEFAULT_TITLES = ["Activity", "Agents", "Projects", "Skills", "Triggers", "Workflow"];

it("builds the default layout in a browser, projects as a tab beside agents", async () => {
  await act(async () => void render(<CardWorkspace />));
  expect(tabTitles()).toEqual(DEFAULT_TITLES);
  const agentsGroup = [...document.querySelectorAll(".dv-tab")].find((t) => t.textContent?.trim() === "Agents")?.parentElement;
  expect([...(agentsGroup?.querySelectorAll(".dv-tab") ?? [])].map((t) => t.textContent?.trim())).toEqual(["Agents", "Projects"]);
  // The first screen shows the agents view, not a frame behind the projects tab.
  expect(document.querySelector(".dv-active-tab")?.textContent?.trim()).not.toBe("Projects");
  expect(document.querySelector('[data-testid="agents-panel"]')).not.toBeNull();
  expect(document.querySelector('[data-testid="card-agents"]')).toBeNull();
});

// One card shown alone, as a stored layout names it.
const only = (id: string, component: string, title: string) => ({
  grid: { root: { type: "branch", data: [{ type: "leaf", data: { views: [id], activeView: id, id: "1" }, size: 100 }], size: 100 }, width: 100, height: 100, orientation: "HORIZONTAL" },
  panels: { [id]: { id, contentComponent: component, title } },
  activeGroup: "1",
});

it.each([
  ["agents", "agents"],
  ["the older kind name", "agentActivity"],
])("a stored %s card shows the agents view", async (_name, component) => {
  window.localStorage.setItem(LAYOUT_KEY, JSON.stringify(only("a1", component, "Agents")));
  await act(async () => void render(<CardWorkspace />));
  expect(tabTitles()).toEqual(["Agents"]);
  expect(document.querySelector('[data-testid="agents-panel"]')).not.toBeNull();
});

it.each([
  ["has no panels", JSON.stringify({ grid: null, panels: {} })],
  ["is not a layout", JSON.stringify({ hello: 1 })],
])("falls back to the default layout when the stored one %s", async (_name, text) => {
  window.localStorage.setItem(LAYOUT_KEY, text);
  await act(async () => void render(<CardWorkspace />));
  expect(tabTitles()).toEqual(DEFAULT_TITLES);
});

it("inside the desktop app takes the newer file layout, opens a terminal from the menu and saves it", async () => {
  const { installFakeHost } = await import("@/test/fakeHost");
  const { waitFor } = await import("@testing-library/react");
  // A stored layout of only the skills card, older than the file's.
  const only = (id: string, title: string) => ({
    grid: { root: { type: "branch", data: [{ type: "leaf", data: { views: [id], activeView: id, id: "1" }, size: 100 }], size: 100 }, width: 100, height: 100, orientation: "HORIZONTAL" },
    panels: { [id]: { id, contentComponent: id, title } },
    activeGroup: "1",
  });
  window.localStorage.setItem(LAYOUT_KEY, JSON.stringify(only("skills", "Skills")));
  window.localStorage.setItem(`${LAYOUT_KEY}:savedAt`, "100");
  const host = installFakeHost((cmd) =>
    cmd === "layout_load" ? JSON.stringify({ savedAt: 200, layout: only("agents", "Agents") }) : null,
  );
  await act(async () => void render(<CardWorkspace />));
  await waitFor(() => expect(tabTitles()).toEqual(["Agents"]), { timeout: 30_000 });
  await act(async () => host.emit("menu-new-terminal", null));
  await waitFor(() => expect(document.querySelectorAll("[data-testid='terminal-slot']")).toHaveLength(1), { timeout: 30_000 });
  await waitFor(() => expect(host.invoke.mock.calls.filter(([c]) => c === "layout_save").length).toBeGreaterThan(0), { timeout: 30_000 });
  const saves = host.invoke.mock.calls.filter(([c]) => c === "layout_save");
  const body = JSON.parse(saves[saves.length - 1][1]!.body as string);
  const panels = Object.values(body.layout.panels) as Array<{ id: string; contentComponent: string }>;
  expect(panels.map((p) => p.contentComponent).sort()).toEqual(["agents", "terminal"]);
  expect(panels.find((p) => p.contentComponent === "terminal")?.id).toMatch(/^terminal-[0-9a-z]+-[0-9a-z]+$/);
});
