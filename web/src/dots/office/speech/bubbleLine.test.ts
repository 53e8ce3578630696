import { describe, expect, it } from "vitest";
import { fill } from "@/i18n";
import { companions } from "@/i18n/dict/companions";
import { bubbleFor, socialLine, stringHash31, traitLine, type BubbleInput } from "./bubbleLine";
import type { DotProfile } from "../../profile";
import { speechLine } from "./speech";

const en = {
  t: (key: string) => companions.en[key] ?? key,
  tf: (key: string, values: Record<string, string | number | boolean | null | undefined>) => fill(companions.en[key] ?? key, values),
};
const NOW = Date.parse("2026-06-17T03:00:00Z");
const profile: DotProfile = { level: 2, title: "shell", personality: ["night", "chatty"], done: 12, progress: 0, topTools: [], spots: {}, lines: ["pg_trait_shell_1", "pg_trait_night_1"] };
const input = (extra: Partial<BubbleInput> = {}): BubbleInput => ({
  id: "terminal-3", title: "api", state: "rest", background: false, now: NOW,
  speech: { id: "terminal-3", title: "api", cwd: "/w/api", lang: "en", now: NOW, statusSince: NOW - 1000, stayMs: 1000 }, ...extra,
});

describe("bubbles", () => {
  it.each([
    ["a touch notice first", { touchNotice: "Busy right now", lunchIdle: true }, "Busy right now"],
    ["lunch", { lunchIdle: true, fireTrip: true }, "Yummy!"],
    ["a fire trip", { fireTrip: true, say: "cheer" as const }, "Putting it out!"],
    ["a cheer", { say: "cheer" as const }, "You got this!"],
    ["a come-here", { say: "come" as const }, "On my way!"],
  ])("%s", (_label, extra, text) => {
    expect(bubbleFor(input(extra), en)).toEqual({ text, chip: null, chat: true });
  });

  it("keeps quiet in an activity unless speaking, and while high-fiving", () => {
    expect(bubbleFor(input({ social: { speaking: false } }), en)).toBeNull();
    expect(bubbleFor(input({ highFive: true }), en)).toBeNull();
    expect(bubbleFor(input({ social: { speaking: true } }), en)?.chat).toBe(true);
  });

  it("lets two greeting members take turns every 1.5 s", () => {
    const slot = Math.floor(NOW / 1500) % 2 === 0 ? NOW : NOW + 1500;
    const a = input({ id: "a", greetingWith: "b", state: "work", kind: "shell", now: slot });
    const b = input({ id: "b", greetingWith: "a", state: "done", now: slot });
    expect(bubbleFor(a, en)?.text).toBe("Got a command running");
    expect(bubbleFor(b, en)).toBeNull();
    expect(bubbleFor({ ...b, now: slot + 1500 }, en)?.text).toBe("Just finished!");
    expect(bubbleFor({ ...a, kind: undefined }, en)?.text).toBe("Got some work going");
    expect(bubbleFor(input({ id: "a", greetingWith: "b", background: true, now: slot }), en)?.text).toBe("Something runs behind the scenes");
  });

  it("speaks a resting member's idle thought 4.2 s in every 45 s with its project named", () => {
    const s = stringHash31("terminal-3");
    const start = NOW - ((NOW + (s % 45000)) % 45000);
    const speaking = traitLine(input({ profile, now: start }), en);
    expect(profile.lines.map((key) => companions.en[key])).toContain(speaking);
    expect(traitLine(input({ profile, now: start + 4199 }), en)).toBe(speaking);
    expect(traitLine(input({ profile, now: start + 4200 }), en)).toBeNull();
    expect(traitLine(input({ profile, now: start, background: true }), en)).toBeNull();
  });

  it("goes through the social items every 6 s", () => {
    const base = Math.floor(NOW / 30_000) * 30_000;
    const lines = [0, 1, 2, 3, 4].map((i) => socialLine(input({ profile, lastTool: { name: "Bash" }, now: base + i * 6000 }), en));
    expect(new Set(lines)).toEqual(new Set([
      "Working on api lately", "12 tasks finished so far", "Just used shell", "My title is Shell master", "I'd say I'm Night owl · Chatty",
    ]));
    expect(socialLine(input({ lastTool: { name: "Frobnicate" }, now: 6000 }), en)).toBe("Just used Frobnicate");
  });

  it("falls back to the speech line with its chip", () => {
    const rest = input({ now: NOW + 30 * 60_000 });
    expect(bubbleFor(rest, en)).toEqual({ text: speechLine("rest", rest.speech), chip: "…", chat: false });
    expect(bubbleFor(input({ state: "queue", queuePos: 3 }), en)?.chip).toBe("3");
    expect(bubbleFor(input({ state: "error" }), en)?.chip).toBe("!");
    expect(bubbleFor(input({ state: "done" }), en)?.chip).toBe("✓");
    expect(bubbleFor(input({ state: "ask" }), en)?.chip).toBe("?");
  });
});
