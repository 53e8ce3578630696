import { afterEach, describe, expect, it, vi } from "vitest";

const saves = vi.hoisted(() => ({ asked: [] as Array<{ name: string; data: string }>, answer: (_name: string): unknown => null }));

vi.mock("@/bridge", () => ({
  invokeDesktop: vi.fn(async () => null),
  invokeDesktopStrict: vi.fn(async (command: string, args: { name: string; data: string }) => {
    if (command !== "term_save_drop") return null;
    saves.asked.push(args);
    return saves.answer(args.name);
  }),
}));

import { dropFailedText, saveDroppedFiles, watchHost } from "./hostEvents";
import { DROP_LIMIT_BYTES } from "./panelText";

afterEach(() => {
  saves.asked.length = 0;
});

describe("saveDroppedFiles", () => {
  it("quotes what was saved and names what was not, in the order dropped", async () => {
    saves.answer = (name) => {
      if (name === "refused.txt") throw new Error("disk full");
      if (name === "odd.txt") return { path: "/x" };
      return `/tmp/drops/${name}`;
    };
    const huge = new File(["x"], "huge.bin");
    Object.defineProperty(huge, "size", { value: DROP_LIMIT_BYTES + 1 });
    const files = [
      new File(["hello"], "it's.txt"),
      huge,
      new File(["a"], "refused.txt"),
      new File(["b"], "odd.txt"),
      new File([new Uint8Array([1, 2])], "", { type: "image/png" }),
    ];
    const { quoted, failed } = await saveDroppedFiles(files);
    expect(quoted).toEqual(["'/tmp/drops/it'\\''s.txt'", "/tmp/drops/pasted.png"]);
    expect(failed).toEqual(["huge.bin", "refused.txt", "odd.txt"]);
    // The file too large is never read nor sent.
    expect(saves.asked.map((a) => a.name)).toEqual(["it's.txt", "refused.txt", "odd.txt", "pasted.png"]);
    expect(saves.asked[0].data).toBe(btoa("hello"));
    expect(dropFailedText(failed)).toContain("huge.bin, refused.txt, odd.txt");
    expect(dropFailedText([])).toBeNull();
  });
});

describe("watchHost", () => {
  function paste(host: HTMLElement, files: File[], text: string): boolean {
    const event = new Event("paste", { bubbles: true, cancelable: true });
    Object.defineProperty(event, "clipboardData", { value: { files, getData: () => text } });
    host.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it("takes a paste of files and leaves a paste of text to the view, until it stops", () => {
    const host = document.createElement("div");
    const attached: string[][] = [];
    const stop = watchHost(host, "p1", (files) => attached.push(files.map((f) => f.name)));
    const shot = new File(["x"], "shot.png");
    expect(paste(host, [], "plain text")).toBe(false);
    expect(paste(host, [shot], "shot.png")).toBe(true);
    // A file with text that is not its name is a text paste (the text wins).
    expect(paste(host, [shot], "some words")).toBe(false);
    expect(attached).toEqual([["shot.png"]]);
    stop();
    expect(paste(host, [shot], "")).toBe(false);
    expect(attached).toEqual([["shot.png"]]);
  });
});
