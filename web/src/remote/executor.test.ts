import { describe, expect, it, vi } from "vitest";
import { runPhoneCommand } from "./executor";
import { trimSnapshot, TEXTS, ALLOWED, type ExecutorContext, type PhonePanel } from "./phoneCalls";
import { SessionHelpers } from "./sessionHelpers";

/** Model settings of one conversation: a revision and what was saved, apply answering its outcomes. */
function settingsPort(start = 0) {
  let revision = start;
  let saved: Record<string, unknown> = {};
  const port = {
    catalog: vi.fn(async (refresh: boolean) => ({ refreshed: refresh })),
    read: () => ({ ...saved, revision }),
    revision: () => revision,
    save: vi.fn((_p: string, values: Record<string, unknown>) => {
      if (values.bad) throw new Error("허용되지 않은 모델입니다");
      saved = values;
      revision += 1;
    }),
    apply: vi.fn(async () => ({ p1: { status: "applied" } })),
    runtime: () => ({ kind: "claude", applied: false }),
  };
  return port;
}

function rig(panels: PhonePanel[] = [], over: Partial<ExecutorContext> = {}) {
  const calls: Array<[string, unknown]> = [];
  const control: Array<[string, unknown]> = [];
  const logs: string[] = [];
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd === "term_snapshot") return { cols: 100, rows: 30, snapshot: btoa("hello") };
    if (cmd === "file_preview_chunk") return (args?.path as string).includes("missing") ? null : { data: "x" };
    if (cmd === "phone_push_register") throw new Error("unknown command");
    if (cmd === "screen_start") return { started: false, permission: { screen: false, input: true, message: "grant it" } };
    return { echoed: cmd };
  });
  const ctx: ExecutorContext = {
    panels: () => panels,
    tabIdOf: (p) => `term:${p}`,
    invoke,
    tabSummaries: async () => [{ panelId: "p1" }],
    usage: async () => ({ five_hour: 1 }),
    agentsSnapshot: async () => ({ jobs: [] }),
    control: async (method, params) => {
      control.push([method, params]);
      return { result: { method } };
    },
    log: (t) => void logs.push(t),
    markActivity: () => {},
    clearDone: () => {},
    routing: { read: async () => null, setPreferred: async () => null },
    jobGraph: async () => ({ jobs: [] }),
    modelSettings: settingsPort(),
    controller: { isRouter: () => false, setPreferred: async () => null, switchTo: () => {}, busy: () => false },
    loadTranscript: async () => ({ entries: [] }),
    answerQuestion: async () => null,
    routerSession: () => null,
    ...over,
  };
  const sent: unknown[] = [];
  const helpers = new SessionHelpers({
    // The helpers reach the same back end as the executor.
    invoke: (cmd, args) => ctx.invoke(cmd, args),
    listen: async () => () => {},
    createChannel: () => ({ arg: "__CHANNEL__:1", close: () => {} }),
    send: (to, payload) => void sent.push({ to, payload }),
    isOnline: () => true,
    buffered: () => 0,
    stopped: () => false,
    panelOfTab: (id) => id.slice(5),
    tabOf: (p) => `term:${p}`,
    markPhoneSized: () => {},
    refit: () => true,
  });
  const run = (cmd: string, args: Record<string, unknown> = {}, device = "ph-a") => runPhoneCommand(helpers, device, cmd, args, ctx);
  return { run, calls, control, logs, helpers, sent, invoke };
}

const claude = (over: Partial<PhonePanel> & { agent?: PhonePanel["agent"] } = {}): PhonePanel => ({
  panelId: "p1",
  agent: { kind: "claude", status: "idle", waitingFor: null, cwd: "/home/u/proj", sessionId: "s-1" },
  write: vi.fn(),
  ...over,
});

describe("the operation table", () => {
  it("knows exactly the 25 operations and refuses any other name", async () => {
    expect(ALLOWED).toHaveLength(25);
    const r = rig();
    expect(await r.run("rm_rf", {})).toEqual({ ok: false, error: "허용되지 않은 명령: rm_rf" });
    expect(await r.run("__proto__", {})).toEqual({ ok: false, error: "허용되지 않은 명령: __proto__" });
  });

  // [cmd, args, panels, expected error]: checks, in the order the table gives them.
  const checks: Array<[string, Record<string, unknown>, PhonePanel[], string]> = [
    ["agents", { action: "routing", panelId: "nope" }, [claude()], TEXTS.noConversation],
    ["agents", { action: "routing", panelId: "p1", preferred: "gpt" }, [claude()], TEXTS.badRecipient],
    ["agents", { action: "graph", panelId: "nope" }, [claude()], TEXTS.noConversation],
    ["agents", { action: "model-settings", panelId: "p1", operation: "drop" }, [claude()], TEXTS.badSettingsOp],
    ["agents", { action: "other", panelId: "p1" }, [claude()], TEXTS.badAgentsAction],
    ["handoff", { panelId: "p1", target: "codex" }, [claude({ agent: { kind: "agy" } })], TEXTS.handoffAgent],
    ["handoff", { panelId: "p1", target: "claude" }, [claude()], TEXTS.handoffTarget],
    ["term_attach", { panelId: "x".repeat(201) }, [claude()], TEXTS.noTab],
    ["term_input", { panelId: "p1", data: "hi" }, [claude({ modelSettingsApplying: true })], TEXTS.applying],
    ["term_input", { panelId: "p1", data: 5 }, [claude({ conversationSwitching: true })], TEXTS.applying],
    ["term_input", { panelId: "nope", data: "hi" }, [claude()], TEXTS.noTab],
    ["term_input", { panelId: "p1", data: "x".repeat(20_001) }, [claude()], TEXTS.badInput],
    ["term_input", { panelId: "p1" }, [claude()], TEXTS.badInput],
    ["term_input", { panelId: "p1", data: "hi" }, [claude({ restoreQueued: true })], TEXTS.restoreQueued],
    ["term_input", { panelId: "p1", data: "hi", sessionAction: "model" }, [claude({ agent: { kind: "claude", status: "busy" } })], TEXTS.idleOnly],
    ["term_input", { panelId: "p1", data: "", permission: "allow" }, [claude()], TEXTS.notWaiting],
    ["term_transcript", { panelId: "p1", cursor: -1 }, [claude()], TEXTS.badPosition],
    ["term_transcript", { panelId: "p1", sessionId: "a b" }, [claude()], TEXTS.badSessionId],
    ["question_answer", { panelId: "p1", sessionId: "s", toolUseId: "t" }, [claude()], TEXTS.badQuestion],
    ["term_claude_queue", { panelId: "p1" }, [claude({ agent: { kind: "codex" } })], TEXTS.claudeOnly],
    ["compact", { panelIds: [1, 2] }, [claude()], TEXTS.pickTabs],
    ["compact", { panelIds: ["p1"] }, [claude({ agent: { kind: "claude", status: "busy" } })], TEXTS.compactIdle],
    ["rc_refresh", {}, [], TEXTS.pickTabs],
    ["term_attach_file", { panelId: "nope" }, [], TEXTS.noTab],
    ["file_fetch", { path: "relative/a.png", offset: 0, length: 10 }, [], TEXTS.badFile],
    ["file_fetch", { path: "/a\nb", offset: 0, length: 10 }, [], TEXTS.badFile],
    ["file_fetch", { path: "/a", offset: -1, length: 10 }, [], TEXTS.badFile],
    ["file_fetch", { path: "/a", offset: 0, length: 0 }, [], TEXTS.badFile],
    ["file_fetch", { path: "/missing", offset: 0, length: 10 }, [], TEXTS.readFailed],
    ["file_text", { panelId: "p1", path: "a.txt", offset: 0, length: 1 }, [claude({ agent: { kind: "claude", cwd: "rel" } })], TEXTS.noFolder],
    ["file_text", { panelId: "nope", path: "a.txt", offset: 0, length: 1 }, [claude()], TEXTS.noTab],
    ["file_text", { panelId: "p1", path: "a\u0000.txt", offset: 0, length: 1 }, [claude({ agent: { kind: "claude", cwd: "rel" } })], TEXTS.badFile],
    ["file_text", { panelId: "p1", path: "a.txt", offset: 0, length: 1.5 }, [claude()], TEXTS.badFile],
    ["vav_ask", { prompt: "   " }, [], TEXTS.badVav],
    ["vav_ask", { prompt: "가".repeat(4_001) }, [], TEXTS.badVav],
    ["push_register", { token: "t", platform: "web", deviceName: "n" }, [], TEXTS.badPush],
    ["push_register", { token: "t", platform: "ios", deviceName: "n", preferences: { waiting: true } }, [], TEXTS.badPushPrefs],
    ["push_register", { token: "t", platform: "ios", deviceName: "n", preferences: { waiting: true, done: true, blocked: false, hidePreview: false } }, [], TEXTS.pushFailed],
    ["screen_start", { quality: "ultra" }, [], TEXTS.badScreenStart],
    ["screen_start", { displayId: -1 }, [], TEXTS.badScreenStart],
    ["screen_ack", { seq: 1.5 }, [], TEXTS.badAck],
    ["screen_input", { type: "x".repeat(33) }, [], TEXTS.badScreenInput],
    ["screen_input", { type: "key", text: "x".repeat(8_000) }, [], TEXTS.badScreenInput],
  ];
  it.each(checks)("%s %j gives its check's text", async (cmd, args, panels, error) => {
    const r = rig(panels);
    expect(await r.run(cmd, args)).toEqual({ ok: false, error });
  });

  it("passes control calls through and maps their error", async () => {
    const r = rig([claude(), claude({ panelId: "p2", agent: { kind: "codex", status: "idle" } })]);
    expect(await r.run("handoff", { panelId: "p1", target: "agy" })).toEqual({ ok: true, result: { method: "pair_agy" } });
    await r.run("compact", { panelIds: ["p1", "p2", 7] });
    await r.run("rc_refresh", { panelIds: ["p1"] });
    await r.run("switch_account", { panelId: "p1", configDir: "/c" });
    await r.run("open_tab", { role: "worker" });
    expect(r.control).toEqual([
      ["pair_agy", { tab: "p1", writable: false, compactFirst: false }],
      ["compact_tabs", { tabs: ["p1", "p2"] }],
      ["refresh_remote_control", { tabs: ["p1"] }],
      ["set_tab_account", { tab: "p1", configDir: "/c" }],
      ["open_tab", { role: "worker", cwd: null, run: null, title: null, model: undefined, permissionMode: undefined, configDir: undefined }],
    ]);
    const failing = rig([claude()], { control: async () => ({ error: "no such tab" }) });
    expect(await failing.run("rc_refresh", { panelIds: ["p1"] })).toEqual({ ok: false, error: "no such tab" });
  });

  it("file_fetch reads at most 196,608 bytes; vav_ask trims; tabs logs each diag line cleaned", async () => {
    const r = rig();
    await r.run("file_fetch", { path: "/a.png", offset: 5, length: 1_000_000 });
    expect(r.calls.at(-1)).toEqual(["file_preview_chunk", { path: "/a.png", offset: 5, length: 196_608 }]);
    await r.run("vav_ask", { prompt: "  why?  " });
    expect(r.calls.at(-1)).toEqual(["vav_ask", { prompt: "why?" }]);
    expect(await r.run("tabs", { diag: ["a\u0000\u0001b\u007f", 3, "  c  "] })).toEqual({ ok: true, result: [{ panelId: "p1" }] });
    expect(r.logs).toEqual(["폰: a b", "폰: c"]);
  });

  it("push failures give the fixed text", async () => {
    const r = rig([], { invoke: async () => Promise.reject(new Error("boom")) });
    expect(await r.run("push_unregister")).toEqual({ ok: false, error: TEXTS.pushFailed });
  });
});

describe("rows that succeed", () => {
  it("answers each from its source", async () => {
    const router = { id: "router-1", conversationId: "conv-1", revision: 3 };
    const answer = vi.fn(async (_p: string, session: string) => ({ answered: session }));
    const loadTranscript = vi.fn(async () => ({ entries: [], unsupported: "unsupported" }));
    const routing = { read: vi.fn(async () => ({ preferred: "codex", revision: 2 })), setPreferred: vi.fn(async () => null) };
    const r = rig([claude()], {
      routerSession: () => router,
      answerQuestion: answer,
      loadTranscript,
      routing,
      jobGraph: async (_p, all) => ({ all }),
    });
    expect(await r.run("usage")).toEqual({ ok: true, result: { five_hour: 1 } });
    expect(await r.run("agents")).toEqual({ ok: true, result: { jobs: [] } });
    expect(await r.run("agents", { action: "routing", panelId: "p1", preferred: "codex", expectedRevision: 1 })).toEqual({ ok: true, result: { preferred: "codex", revision: 2 } });
    expect(routing.setPreferred).toHaveBeenCalledWith("p1", "codex", 1);
    expect(await r.run("agents", { action: "graph", panelId: "p1", scope: "all" })).toEqual({ ok: true, result: { all: true } });
    expect(await r.run("term_claude_queue", { panelId: "p1" })).toEqual({ ok: true, result: { echoed: "term_claude_queue" } });
    expect(r.calls.at(-1)).toEqual(["term_claude_queue", { id: "term:p1" }]);
    expect(await r.run("screen_displays")).toEqual({ ok: true, result: { echoed: "screen_displays" } });
    expect(await r.run("screen_ack", { seq: 4 })).toEqual({ ok: true, result: null });
    expect(await r.run("term_detach")).toEqual({ ok: true, result: null });
    // A question of the router-session conversation is answered in the agent's own session.
    expect(await r.run("question_answer", { panelId: "p1", sessionId: "conv-1", toolUseId: "t", answers: [] })).toEqual({ ok: true, result: { answered: "s-1" } });
    expect(await r.run("question_answer", { panelId: "p1", sessionId: "other", toolUseId: "t", answers: [] })).toEqual({ ok: true, result: { answered: "other" } });
    expect((await r.run("term_transcript", { panelId: "p1", cursor: 5, sessionId: "abc-1" })).ok).toBe(true);
    expect(loadTranscript).toHaveBeenCalledWith("p1", { sessionId: "abc-1", cursor: 5, before: null });
    expect(r.logs).toEqual(["대화 기록 미지원 p1"]);
    expect(await r.run("file_text", { panelId: "p1", path: "src/a.ts", offset: 0, length: 500_000 })).toEqual({ ok: true, result: { echoed: "file_remote_text" } });
    expect(r.calls.at(-1)).toEqual(["file_remote_text", { path: "src/a.ts", cwd: "/home/u/proj", offset: 0, length: 196_608 }]);
  });

  it("push_register hands the preferences to the back end and answers null", async () => {
    const r = rig([], { invoke: async () => ({}) });
    const prefs = { waiting: true, done: false, blocked: true, hidePreview: false };
    expect(await r.run("push_register", { token: "ExponentPushToken[x]", platform: "android", deviceName: "Pixel", preferences: prefs })).toEqual({ ok: true, result: null });
  });

  it("a router question without a native session is refused", async () => {
    const r = rig([claude({ agent: { kind: "claude", sessionId: null } })], { routerSession: () => ({ id: "router-1", revision: 1 }), answerQuestion: async () => null });
    expect(await r.run("question_answer", { panelId: "p1", sessionId: "router-1", toolUseId: "t", answers: [] })).toEqual({ ok: false, error: TEXTS.noNative });
  });

  it("screen_input that was not applied reports the missing permissions to the phone", async () => {
    const r = rig([], { invoke: async () => ({ applied: false, permission: { screen: true, input: false } }) });
    expect((await r.run("screen_input", { type: "tap", x: 1, y: 2 })).ok).toBe(true);
    expect(r.sent).toEqual([{ to: "ph-a", payload: { kind: "event", event: "screen_permission", data: { screen: true, input: false } } }]);
  });
});

describe("rows over the session helpers and the screen", () => {
  it("term_attach_file hands the part to the upload of the phone's panel and types the saved path", async () => {
    const panel = claude();
    const r = rig([panel], {
      invoke: async (cmd) => (cmd === "term_save_drop" ? "/tmp/drops/my file.png" : null),
    });
    const part = { panelId: "p1", uploadId: "u1", name: "my file.png", index: 0, total: 1, data: btoa("png") };
    expect((await r.run("term_attach_file", part)).ok).toBe(true);
    expect(panel.write).toHaveBeenCalledWith("'/tmp/drops/my file.png' ");
  });

  it("a screen start whose call fails closes the session; a failing stop still closes it", async () => {
    const r = rig([], {
      invoke: async (cmd) => {
        if (cmd === "screen_start" || cmd === "screen_stop") throw new Error(`${cmd} broke`);
        return null;
      },
    });
    expect(await r.run("screen_start", {})).toEqual({ ok: false, error: "screen_start broke" });
    expect(r.helpers.screen.viewerId()).toBeNull();
    await r.helpers.screen.open("ph-a");
    expect(await r.run("screen_stop", {})).toEqual({ ok: false, error: "screen_stop broke" });
    expect(r.helpers.screen.viewerId()).toBeNull();
  });
});

describe("term_input", () => {
  it.each([
    ["allow", "\r"],
    ["deny", "\x1b"],
  ])("permission %s writes its key only while Claude waits for a permission", async (permission, key) => {
    const panel = claude({ agent: { kind: "claude", status: "waiting", waitingFor: "permission" } });
    const r = rig([panel]);
    expect(await r.run("term_input", { panelId: "p1", data: "", permission })).toEqual({ ok: true, result: null });
    expect(panel.write).toHaveBeenCalledWith(key);
  });

  it("plain input is typed into the terminal", async () => {
    const panel = claude();
    const r = rig([panel]);
    expect(await r.run("term_input", { panelId: "p1", data: "echo hi\r" })).toEqual({ ok: true, result: null });
    expect(panel.write).toHaveBeenCalledWith("echo hi\r");
  });

  it.each([
    ["queued", { outcome: "queued" }, { ok: true, result: { sent: true, queued: true, outcome: "queued" } }, []],
    ["another outcome", { outcome: "busy" }, { ok: false, error: TEXTS.notQueued }, []],
    ["no answer", null, { ok: true, result: { method: "send_to_tab" } }, ["send_to_tab"]],
    ["the worker-update failure", new Error("데스크톱 앱 작업자 대화 업데이트 필요"), { ok: true, result: { method: "send_to_tab" } }, ["send_to_tab"]],
    ["another failure", new Error("queue broke"), { ok: false, error: "queue broke" }, []],
  ])("a message with %s", async (_n, answer, expected, methods) => {
    const queue = vi.fn(async () => {
      if (answer instanceof Error) throw answer;
      return answer as { outcome: string } | null;
    });
    const r = rig([claude({ agent: null })], { queueMessage: queue, randomId: () => "uuid-1" });
    expect(await r.run("term_input", { panelId: "p1", data: "fix it", message: true, routingRevision: 4 })).toEqual(expected);
    expect(queue).toHaveBeenCalledWith("p1", "claude", "fix it", "uuid-1", 4);
    expect(r.control.map(([m]) => m)).toEqual(methods);
  });

  it("a slash command skips the queue", async () => {
    const queue = vi.fn();
    const r = rig([claude()], { queueMessage: queue });
    await r.run("term_input", { panelId: "p1", data: "  /compact", message: true });
    expect(queue).not.toHaveBeenCalled();
    expect(r.control).toEqual([["send_to_tab", { tab: "p1", text: "  /compact" }]]);
  });
});

describe("term_attach and the screen", () => {
  it("trims a snapshot to its last 196,608 bytes, after a line feed in the first 4,096", () => {
    const body = "a".repeat(1_000) + "\n" + "b".repeat(196_608 - 1_001) + "";
    const snap = btoa("z".repeat(50_000) + body);
    const trimmed = atob(trimSnapshot(snap));
    expect(trimmed).toBe("b".repeat(196_608 - 1_001));
    const noLf = btoa("z".repeat(10) + "c".repeat(196_608));
    expect(atob(trimSnapshot(noLf))).toBe("c".repeat(196_608));
    const small = btoa("short\nscreen");
    expect(trimSnapshot(small)).toBe(small);
  });

  it("attaches with a size in range and answers the snapshot; cols 10 attaches without resizing", async () => {
    const r = rig([claude()]);
    const res = await r.run("term_attach", { panelId: "p1", cols: 80, rows: 24 });
    expect(res).toEqual({ ok: true, result: { panelId: "p1", cols: 100, rows: 30, snapshot: btoa("hello") } });
    expect(r.calls.filter(([c]) => c === "term_resize")).toEqual([["term_resize", { id: "term:p1", cols: 80, rows: 24 }]]);
    const r2 = rig([claude()]);
    await r2.run("term_attach", { panelId: "p1", cols: 10, rows: 24 });
    expect(r2.calls.filter(([c]) => c === "term_resize")).toEqual([]);
    expect(r2.helpers.attachedPanels("ph-a")).toEqual(["p1"]);
  });

  it("a failing attach leaves no attachment", async () => {
    const r = rig([claude()], {
      invoke: async (cmd) => {
        if (cmd === "term_snapshot") return null;
        return null;
      },
    });
    expect(await r.run("term_attach", { panelId: "p1" })).toEqual({ ok: false, error: TEXTS.noSession });
    expect(r.helpers.attachedPanels("ph-a")).toEqual([]);
  });

  it("a screen start that did not start closes the session and reports the permissions", async () => {
    const r = rig();
    const res = await r.run("screen_start", {});
    expect(res.ok).toBe(true);
    expect(r.calls.at(-1)).toEqual(["screen_start", { deviceId: "ph-a", displayId: null, quality: "normal", onFrame: "__CHANNEL__:1" }]);
    expect(r.helpers.screen.viewerId()).toBeNull();
    expect(r.sent).toEqual([{ to: "ph-a", payload: { kind: "event", event: "screen_permission", data: { screen: false, input: true, message: "grant it" } } }]);
  });

  it("a second phone's screen start is refused while one watches", async () => {
    const r = rig([], { invoke: async () => ({ started: true }) });
    expect((await r.run("screen_start", { quality: "sharp", displayId: 2 }, "ph-a")).ok).toBe(true);
    expect(await r.run("screen_start", {}, "ph-b")).toEqual({ ok: false, error: "다른 폰이 이 컴퓨터 화면을 보고 있습니다" });
    expect(await r.run("screen_stop", {}, "ph-a")).toEqual({ ok: true, result: null });
    expect(r.helpers.screen.viewerId()).toBeNull();
  });
});

describe("agents model-settings", () => {
  const router = { id: "p1", revision: 7, activeProvider: "claude", preferred: "auto", phase: "ready" };
  const routerRig = (over: Partial<ExecutorContext> = {}, busy = false) => {
    const controller = { isRouter: (id: string) => id === "p1", setPreferred: vi.fn(async () => null), switchTo: vi.fn(), busy: () => busy };
    const r = rig([claude()], { controller, routerSession: () => router, ...over });
    return { ...r, controller };
  };
  const ms = (args: Record<string, unknown>) => ({ action: "model-settings", panelId: "p1", ...args });

  // [name, args, stored revision, router panel?, expected error]: the checks in order.
  it.each<[string, Record<string, unknown>, number, boolean, string]>([
    ["controller outside the router panel (before its other checks)", { operation: "controller", controllerRevision: 1, preferred: "gpt" }, 0, false, TEXTS.controllerOnly],
    ["controller with a stale revision", { operation: "controller", controllerRevision: 6, preferred: "codex" }, 0, true, TEXTS.controllerChanged],
    ["controller without a revision", { operation: "controller", preferred: "codex" }, 0, true, TEXTS.controllerChanged],
    ["controller naming agy", { operation: "controller", controllerRevision: 7, preferred: "agy" }, 0, true, TEXTS.badController],
    ["save without a revision", { operation: "save", settings: {} }, 0, false, TEXTS.badSettingsRevision],
    ["save with a negative revision", { operation: "save", expectedRevision: -1, settings: {} }, 0, false, TEXTS.badSettingsRevision],
    ["save with a fractional revision", { operation: "save", expectedRevision: 1.5, settings: {} }, 1, false, TEXTS.badSettingsRevision],
    ["save over another device's change", { operation: "save", expectedRevision: 2, settings: {} }, 3, false, TEXTS.settingsChanged],
    ["save without a settings object", { operation: "save", expectedRevision: 0, settings: [1] }, 0, false, TEXTS.badSettingsOp],
    ["save of a value the store refuses", { operation: "save", expectedRevision: 0, settings: { bad: 1 } }, 0, false, "허용되지 않은 모델입니다"],
    ["apply of a stale revision", { operation: "apply", expectedRevision: 4 }, 5, false, TEXTS.settingsChanged],
    ["apply without a revision", { operation: "apply" }, 0, false, TEXTS.settingsChanged],
  ])("%s", async (_name, args, stored, isRouter, error) => {
    const port = settingsPort(stored);
    const r = isRouter ? routerRig({ modelSettings: port }) : rig([claude()], { modelSettings: port });
    expect(await r.run("agents", ms(args))).toEqual({ ok: false, error });
    expect(port.apply).not.toHaveBeenCalled();
  });

  it("reads settings, catalog (refreshed on request), runtime; no controller outside the router panel", async () => {
    const port = settingsPort(2);
    const r = rig([claude()], { modelSettings: port });
    expect(await r.run("agents", ms({ operation: "read" }))).toEqual({
      ok: true,
      result: { settings: { revision: 2 }, catalog: { refreshed: false }, runtime: { kind: "claude", applied: false }, outcomes: null, controller: null },
    });
    await r.run("agents", ms({ operation: "read", refresh: true }));
    expect(port.catalog.mock.calls).toEqual([[false], [true]]);
  });

  it.each([
    ["applies to the running session by default", {}, 1, { p1: { status: "applied" } }],
    ["stays stored only with applyCurrent false", { applyCurrent: false }, 0, null],
  ])("save %s", async (_name, extra, applies, outcomes) => {
    const port = settingsPort(3);
    const r = rig([claude()], { modelSettings: port });
    const answer = await r.run("agents", ms({ operation: "save", expectedRevision: 3, settings: { codex: { model: "gpt-5", effort: "high" } }, ...extra }));
    expect(answer).toMatchObject({ ok: true, result: { settings: { codex: { model: "gpt-5", effort: "high" }, revision: 4 }, outcomes } });
    expect(port.save).toHaveBeenCalledWith("p1", { codex: { model: "gpt-5", effort: "high" } });
    expect(port.apply).toHaveBeenCalledTimes(applies);
  });

  it("apply of the current revision answers the outcomes; a failing apply is the error", async () => {
    const port = settingsPort(5);
    const r = rig([claude()], { modelSettings: port });
    expect(await r.run("agents", ms({ operation: "apply", expectedRevision: 5 }))).toMatchObject({ ok: true, result: { outcomes: { p1: { status: "applied" } } } });
    port.apply.mockRejectedValueOnce(new Error("세션 상태가 바뀌어 적용을 멈췄습니다"));
    expect(await r.run("agents", ms({ operation: "apply", expectedRevision: 5 }))).toEqual({ ok: false, error: "세션 상태가 바뀌어 적용을 멈췄습니다" });
  });

  // [preferred, busy, switched to]
  it.each<[string, boolean, string | null]>([
    ["codex", false, "codex"],
    ["codex", true, null],
    ["claude", false, null],
    ["auto", false, null],
  ])("controller %s (busy %s) stores the preference and switches to %s", async (preferred, busy, switched) => {
    const r = routerRig({}, busy);
    const answer = await r.run("agents", ms({ operation: "controller", controllerRevision: 7, preferred }));
    expect(answer).toMatchObject({ ok: true, result: { controller: { revision: 7, activeProvider: "claude", preferred: "auto", phase: "ready" } } });
    expect(r.controller.setPreferred).toHaveBeenCalledWith("p1", preferred);
    expect(r.controller.switchTo.mock.calls).toEqual(switched ? [["p1", switched]] : []);
  });

  it("a failing preference store is the error and switches nothing", async () => {
    const r = routerRig();
    r.controller.setPreferred.mockRejectedValueOnce(new Error("데스크톱 앱 업데이트 후 공용 대화를 사용할 수 있습니다"));
    expect(await r.run("agents", ms({ operation: "controller", controllerRevision: 7, preferred: "codex" }))).toEqual({
      ok: false,
      error: "데스크톱 앱 업데이트 후 공용 대화를 사용할 수 있습니다",
    });
    expect(r.controller.switchTo).not.toHaveBeenCalled();
  });
});

describe("agents graph and question_answer", () => {
  it.each([
    ["the panel's own jobs", {}, false],
    ["every job", { scope: "all" }, true],
  ])("graph over %s", async (_name, extra, all) => {
    const jobGraph = vi.fn(async () => ({ jobs: [{ id: "j1" }] }));
    const r = rig([claude()], { jobGraph });
    expect(await r.run("agents", { action: "graph", panelId: "p1", ...extra })).toEqual({ ok: true, result: { jobs: [{ id: "j1" }] } });
    expect(jobGraph).toHaveBeenCalledWith("p1", all);
  });

  it("a failing graph answers its text", async () => {
    const r = rig([claude()], { jobGraph: async () => Promise.reject(new Error("데스크톱 앱 작업자 대화 업데이트가 필요합니다")) });
    expect(await r.run("agents", { action: "graph", panelId: "p1" })).toEqual({ ok: false, error: "데스크톱 앱 작업자 대화 업데이트가 필요합니다" });
  });

  it.each<[string, Record<string, unknown>]>([
    ["a session id over 64", { sessionId: "s".repeat(65) }],
    ["a tool id over 200", { toolUseId: "t".repeat(201) }],
    ["answers that are no list", { answers: { 0: 1 } }],
    ["no panel", { panelId: "nope" }],
  ])("question_answer with %s is refused before anything is typed", async (_name, over) => {
    const answerQuestion = vi.fn();
    const marks: unknown[] = [];
    const r = rig([claude()], { answerQuestion, markActivity: (p) => void marks.push(p) });
    expect(await r.run("question_answer", { panelId: "p1", sessionId: "s-1", toolUseId: "toolu_1", answers: [], ...over })).toEqual({ ok: false, error: TEXTS.badQuestion });
    expect(answerQuestion).not.toHaveBeenCalled();
    expect(marks).toEqual([]);
  });

  it("question_answer marks activity and answers the question's failure as the error", async () => {
    const marks: unknown[] = [];
    const answers = [{ selected: [0], other: null }];
    const answerQuestion = vi.fn(async () => Promise.reject(new Error("이 질문은 이미 처리됐거나 세션이 바뀌었습니다")));
    const r = rig([claude()], { answerQuestion, markActivity: (p) => void marks.push(p) });
    expect(await r.run("question_answer", { panelId: "p1", sessionId: "s-1", toolUseId: "toolu_1", answers })).toEqual({ ok: false, error: "이 질문은 이미 처리됐거나 세션이 바뀌었습니다" });
    expect(answerQuestion).toHaveBeenCalledWith("p1", "s-1", "toolu_1", answers);
    expect(marks).toEqual(["p1"]);
  });
});
