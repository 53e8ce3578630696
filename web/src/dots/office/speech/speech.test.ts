import { describe, expect, it } from "vitest";
import { hash32, memberKind, toolKind, unitHash } from "../building/hash";
import { officePhrases } from "./phrases";
import { personalityVoice, resolveParticles, sanitizeSpeech, speechLine, textUnits, type SpeechFacts } from "./speech";
import type { DotProfile } from "../../profile";

const NOON = Date.parse("2026-06-17T03:00:00Z"); // a Wednesday, 12:00 at UTC+9
const facts = (extra: Partial<SpeechFacts> = {}): SpeechFacts => ({ id: "terminal-1", title: "", cwd: "", lang: "en", now: NOON, statusSince: NOON - 1000, stayMs: 1000, ...extra });
const profile = (personality: DotProfile["personality"]): DotProfile => ({ level: 1, personality, done: 0, progress: 0, topTools: [], spots: {}, lines: [] });
/** Every line a member shows over its whole rotation. */
const rotation = (state: Parameters<typeof speechLine>[0], f: SpeechFacts) => {
  const seen = new Set<string>();
  for (let step = 0; step < 60; step += 1) seen.add(speechLine(state, { ...f, now: f.now + step * 40_001 }));
  return seen;
};

describe("stable hashes and tool kinds", () => {
  it("finishes FNV-1a with the avalanche steps and spreads unitHash over [0, 1)", () => {
    let h = 0x811c9dc5;
    for (const ch of "abc") h = Math.imul(h ^ ch.charCodeAt(0), 0x01000193) >>> 0;
    h = (h ^ (h >>> 15)) >>> 0;
    h = Math.imul(h, 0x85ebca77) >>> 0;
    h = (h ^ (h >>> 13)) >>> 0;
    h = Math.imul(h, 0xc2b2ae3d) >>> 0;
    h = (h ^ (h >>> 16)) >>> 0;
    expect(hash32("abc")).toBe(h);
    expect(unitHash("a", 1)).toBe(hash32("a|1") / 2 ** 32);
    expect(unitHash("x")).toBeGreaterThanOrEqual(0);
    expect(unitHash("x")).toBeLessThan(1);
  });

  it.each([
    ["Edit", "type"], ["TodoWrite", "type"], ["Grep", "read"], ["LSP", "read"], ["Bash", "shell"], ["TaskOutput", "shell"],
    ["Task", "agent"], ["WebSearch", "web"], ["mcp__tavily__search", "web"], ["mcp__db__list_tables", "read"], ["mcp__db__insert", "type"],
    ["Frobnicate", "type"], ["", undefined],
  ])("%s is %s", (name, kind) => {
    expect(toolKind(name)).toBe(kind);
  });

  it("turns a working member's kind to think after its tool ended 4 s ago or ran 30 min", () => {
    expect(memberKind("work", { name: "Read", at: NOON - 1000 }, NOON)).toBe("read");
    expect(memberKind("work", { name: "Read", at: NOON - 31 * 60_000 }, NOON)).toBe("think");
    expect(memberKind("work", { name: "Read", at: NOON - 9000, endAt: NOON - 4000 }, NOON)).toBe("read");
    expect(memberKind("work", { name: "Read", at: NOON - 9000, endAt: NOON - 4001 }, NOON)).toBe("think");
    expect(memberKind("rest", { name: "Read" }, NOON)).toBeUndefined();
  });
});

describe("phrase bank", () => {
  const COUNTS: Record<string, [number, number, number]> = {
    work: [13, 10, 9], ask: [11, 9, 8], askLong: [2, 2, 1], permission: [7, 5, 5], queue: [6, 6, 6], queueFirst: [2, 2, 2],
    queueBehind: [2, 2, 2], done: [12, 9, 9], error: [11, 9, 9], rest: [10, 9, 8], background: [6, 5, 4],
    "tool.type": [6, 5, 4], "tool.read": [6, 5, 4], "tool.shell": [5, 5, 4], "tool.web": [6, 5, 4], "tool.agent": [6, 5, 4], "tool.think": [8, 6, 5],
    "toolFile.type": [3, 3, 2], "toolFile.read": [3, 2, 2],
    ...Object.fromEntries(["test", "build", "install", "git"].map((k) => [`shellHint.${k}`, [2, 2, 2]])),
    ...Object.fromEntries(["weekend", "morning", "evening", "night", "long", "heavy"].map((k) => [`workMood.${k}`, [2, 1, 1]])),
    ...Object.fromEntries(["morning", "evening", "night", "friday"].map((k) => [`restMood.${k}`, [1, 1, 1]])),
    "restMood.long": [3, 3, 3], "restMood.rain": [2, 2, 2], "restMood.snow": [2, 2, 2], "restMood.clear": [2, 2, 2], "doneMood.friday": [1, 1, 1],
  };
  const lines = (lang: "ko" | "en" | "ja", path: string): string[] =>
    path.split(".").reduce<unknown>((node, key) => (node as Record<string, unknown>)[key], officePhrases[lang]) as string[];

  it.each(Object.entries(COUNTS))("%s has its line counts", (path, [ko, en, ja]) => {
    expect([lines("ko", path).length, lines("en", path).length, lines("ja", path).length]).toEqual([ko, en, ja]);
  });

  it.each([
    ["en", "work", ["Heads down on this", "Poking at {name}"]], ["ko", "work", ["{name}{을} 만지는 중이야"]], ["ja", "work", ["{name}をいじってる"]],
    ["en", "ask", ["Got a question about {name}"]], ["ko", "ask", ["{name} 쪽에서 물어볼 게 있어"]], ["en", "askLong", ["Still waiting on you"]],
    ["en", "permission", ["May I go ahead?", "Need your OK"]], ["en", "queue", ["Waiting my turn"]], ["en", "queueFirst", ["I'm up next"]],
    ["en", "queueBehind", ["{ahead} ahead of me", "Number {n} in line"]], ["ko", "queueBehind", ["앞에 {ahead}명 있어", "{n}번째로 기다리는 중"]],
    ["ja", "queueBehind", ["前に{ahead}人いる", "{n}番目で待ってる"]], ["en", "done", ["All done!", "{name} is wrapped up"]], ["ko", "done", ["{name} 한 건 끝냈어"]],
    ["en", "error", ["Hit a snag", "{name} is acting up"]], ["ko", "error", ["{name}{이} 말썽이야"]], ["en", "rest", ["Taking five", "Coffee time?"]],
    ["en", "background", ["Running in the background"]], ["en", "tool.type", ["Editing code"]], ["en", "tool.read", ["Reading the code"]],
    ["en", "tool.shell", ["Running a command"]], ["en", "tool.web", ["Searching the web"]], ["en", "tool.agent", ["My helper's on it"]],
    ["en", "tool.think", ["Thinking it through"]], ["en", "toolFile.type", ["Editing {file}"]], ["en", "toolFile.read", ["Reading {file}"]],
    ["ko", "toolFile.type", ["{file}{을} 손보는 중"]], ["en", "shellHint.test", ["Running tests"]], ["en", "shellHint.build", ["Running a build"]],
    ["en", "shellHint.install", ["Pulling in packages"]], ["en", "shellHint.git", ["Sorting out git"]], ["en", "workMood.weekend", ["Working on a weekend"]],
    ["en", "workMood.morning", ["Early start today"]], ["en", "workMood.evening", ["Wrapping up before I leave"]], ["en", "workMood.night", ["Burning the midnight oil"]],
    ["en", "workMood.long", ["This is taking a while"]], ["en", "workMood.heavy", ["My head's getting heavy"]], ["en", "restMood.morning", ["Could use a morning coffee"]],
    ["en", "restMood.evening", ["Ready to head home"]], ["en", "restMood.night", ["It's quiet at night"]], ["en", "restMood.friday", ["It's Friday!"]],
    ["en", "restMood.long", ["Getting sleepy"]], ["en", "restMood.rain", ["Love the sound of rain"]], ["en", "restMood.snow", ["Watching the snow"]],
    ["en", "restMood.clear", ["Nice weather"]], ["en", "doneMood.friday", ["Done by Friday!"]],
  ] as const)("%s %s holds its telling lines", (lang, path, wanted) => {
    for (const line of wanted) expect(lines(lang, path)).toContain(line);
  });
});

describe("sanitizeSpeech", () => {
  it.each([
    ["  api  ", 6, "api"],
    ["", 6, null],
    [42, 6, null],
    ["/home/me/projects/app", 6, "app"],
    ["C:/work/tool", 6, "tool"],
    ["toolongname", 6, null],
    ["모리모리모리", 6, "모리모리모리"],
    ["모리모리모리모", 6, null],
    ["sk-proj-abcd1234efgh", 40, null],
    ["SK-ABCDEFGH12", 40, null],
    ["eyJhbGciOiJIUzI1NiJ9", 40, null],
    ["ghp_abc", 40, null],
    ["github_pat_11AB", 40, null],
    ["xoxb-123", 40, null],
    ["akiaabcdefgh1234", 40, null],
    ["password = x", 40, null],
    ["Token: abc", 40, null],
    ["skip-it", 40, "skip-it"],
  ])("%j within %d", (value, limit, expected) => {
    expect(sanitizeSpeech(value, limit)).toBe(expected);
  });

  it("measures text units", () => {
    expect(textUnits("가 a")).toBeCloseTo(1 + 0.3 + 0.56, 9);
  });
});

describe("speechLine", () => {
  it.each([
    ["api", "api를 만지는 중이야"],
    ["vim", "vim을 만지는 중이야"],
    ["모리", "모리를 만지는 중이야"],
    ["코드", "코드를 만지는 중이야"],
    ["책", "책을 만지는 중이야"],
  ])("reads the Korean particle after %s", (name, line) => {
    expect(resolveParticles(`${name}{을} 만지는 중이야`)).toBe(line);
    expect(rotation("work", facts({ lang: "ko", title: name }))).toContain(line);
  });

  it("picks 로 after a final ㄹ and 으로 after another consonant", () => {
    expect(resolveParticles("서울{으로} 가")).toBe("서울로 가");
    expect(resolveParticles("부산{으로} 가")).toBe("부산으로 가");
    expect(resolveParticles("도쿄{이} 좋아")).toBe("도쿄가 좋아");
  });

  it.each([
    ["ko", "집중하고 있어", "집중하고 있어요"],
    ["ko", "거의 다 왔어!", "거의 다 왔어요!"],
    ["ko", "내 차례 기다리는 중", "내 차례 기다리는 중이에요"],
    ["ko", "{name} 말썽이야", "{name} 말썽이에요"],
    ["en", "I'm stuck", "I am stuck"],
    ["en", "I can't, I'll try", "I cannot, I will try"],
    ["ja", "コード直してる", "コード直しています"],
    ["ja", "コード読んでる", "コード読んでる"],
    ["ja", "ヘルパー待ちだよ！", "ヘルパー待ちです！"],
  ] as const)("a careful member says %s %s as %s", (lang, line, polite) => {
    expect(personalityVoice(line, ["careful", "chatty"], lang)).toBe(polite);
  });

  it("speaks a careful member's lines politely", () => {
    expect(rotation("error", facts({ profile: profile(["careful"]) }))).toContain("I am stuck");
    expect(rotation("work", facts({ lang: "ko", profile: profile(["careful"]) }))).toContain("집중하고 있어요");
  });

  it.each([
    [["bold"], "en", "Taking five", "Taking five!"],
    [["morning"], "ja", "休憩中", "休憩中！"],
    [["bold"], "en", "Coffee time?", "Coffee time?"],
    [["chatty"], "en", "Taking five", "Hey, taking five"],
    [["chatty"], "en", "API down", "Hey, API down"],
    [["chatty"], "ko", "쉬는 중", "쉬는 중~"],
    [["chatty"], "ko", "다 했어!", "다 했어!"],
    [["chatty"], "ja", "休憩中", "休憩中ね"],
    [["night"], "en", "Taking five", "Taking five…"],
    [["persistent"], "en", "Hmm…", "Hmm…"],
  ] as const)("voice %j in %s: %s", (traits, lang, line, voiced) => {
    expect(personalityVoice(line, traits, lang)).toBe(voiced);
  });

  it("never shows a title holding a key and falls back to the folder or drops the lines that need a name", () => {
    const secret = facts({ title: "sk-abcdefgh12345678", cwd: "/w/app" });
    const shown = rotation("error", secret);
    for (const line of shown) expect(line).not.toContain("sk-");
    expect(shown).toContain("app is acting up");
    const noName = rotation("error", facts({ title: "sk-abcdefgh12345678", cwd: "/w/toolongfoldername" }));
    for (const line of noName) expect(line).not.toMatch(/sk-|acting up|toolong/);
  });

  it("fills files, queue positions and permission lines", () => {
    const file = rotation("work", facts({ kind: "type", doing: "Edit src/app.ts" }));
    expect(file).toContain("Editing app.ts");
    expect(rotation("queue", facts({ queuePos: 3 }))).toEqual(expect.any(Set));
    expect([...rotation("queue", facts({ queuePos: 3 }))]).toEqual(expect.arrayContaining(["2 ahead of me", "Number 3 in line"]));
    expect([...rotation("ask", facts({ waitingFor: "Permission to run" }))].every((line) => officePhrases.en.permission.includes(line))).toBe(true);
    expect([...rotation("work", facts({ kind: "shell", doing: "npm ci" }))]).toEqual(expect.arrayContaining(["Pulling in packages"]));
  });

  it("names the weather at rest only when it is known", () => {
    expect(rotation("rest", facts({ weather: "rain" }))).toContain("Love the sound of rain");
    for (const line of rotation("rest", facts())) expect(officePhrases.en.restMood.rain).not.toContain(line);
  });

  it("walks through every line in a steady order, starting afresh with the status", () => {
    const f = facts({ id: "terminal-7" });
    expect(rotation("rest", f).size).toBe(officePhrases.en.rest.length);
    expect(speechLine("rest", f)).toBe(speechLine("rest", { ...f }));
    const period = 20_000 + (hash32("terminal-7") % 20_001);
    expect(speechLine("rest", { ...f, now: f.now + period - 1001 })).toBe(speechLine("rest", f));
  });
});
