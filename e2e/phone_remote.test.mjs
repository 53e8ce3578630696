// The phone remote end to end: the real app signed in to a loopback stand-in
// of the hosted service, whose relay carries sealed texts between the app's
// relay client and a phone simulator written against tweetnacl. The phone
// pairs with the code the pairing section shows, lists the tabs, types into
// a shell tab and reads its output, is refused private files, and watches
// the (fake) screen until the header badge's button ends the share.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import jpeg from "jpeg-js";
import { clickElement, startPhoneRig } from "./phone_rig.mjs";
import { askingClaude, waitFor } from "./lib.mjs";

const SID = "7c1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
const TOOL = "toolu_01PHONEE2E";

describe("phone remote through the relay", () => {
  let rig, home, service, driver, phone;
  let shellPanel = null;

  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const textOf = (sel) => exec((s) => document.querySelector(s)?.textContent ?? null, sel);

  const click = (selector, text = null) => clickElement(driver, selector, text);

  before(async () => {
    rig = await startPhoneRig();
    ({ home, service, driver, phone } = rig);
  });

  after(async () => {
    await rig?.close();
  });

  test("the Mac signs in to the relay with the token and its identity", () => {
    const mac = service.relay.mac();
    assert.equal(mac.token, rig.token);
    assert.match(mac.id, /^mac-/);
    assert.equal(Buffer.from(mac.pub, "base64").length, 32);
  });

  test("pairs with the code the pairing section shows, then lists tabs and types into a shell", async () => {
    await click(".zk-ws-header button", "설정");
    await click("[data-section-id]", "폰 연결");
    await click('[data-testid="remote-pair"]');
    await waitFor(async () => /^\d{6}$/.test((await textOf('[data-testid="remote-code"]')) ?? ""), { what: "the pairing code" });
    const code = await textOf('[data-testid="remote-code"]');
    const mac = service.relay.mac();
    const paired = await phone.pair(mac.id, mac.pub, code);
    assert.deepEqual({ kind: paired.kind, macName: paired.macName, auto: paired.auto }, { kind: "paired", macName: "Zeb Korvane", auto: false });
    // The section forgets the code and lists the new phone.
    await waitFor(async () => ((await textOf('[data-testid="remote-devices"]')) ?? "").includes("Sim Phone"), { what: "the phone in the list" });
    assert.equal(await exec(() => document.querySelector('[data-testid="remote-pairing"]') === null), true);

    // A shell tab opened on the Mac reaches the phone as a "tabs" event and in the "tabs" answer.
    await exec(() => document.querySelector('[data-testid="settings-dialog"]') && document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await waitFor(() => exec(() => document.querySelector('[data-testid="settings-dialog"]') === null), { what: "settings closed" });
    const panelId = await rig.newTerminal();
    await phone.waitEvent((e) => e.kind === "event" && e.event === "tabs" && e.data.some((t) => t.panelId === panelId));
    const shellTab = { panelId };
    shellPanel = panelId;

    const attached = await phone.cmd("term_attach", { panelId: shellTab.panelId, cols: 80, rows: 24 });
    assert.equal(attached.ok, true, JSON.stringify(attached));
    assert.equal(typeof attached.result.snapshot, "string");
    const typed = await phone.cmd("term_input", { panelId: shellTab.panelId, data: "echo hi\r" });
    assert.deepEqual(typed, { kind: "res", id: typed.id, ok: true, result: null, ts: typed.ts });
    await phone.waitEvent(
      (e) =>
        e.kind === "event" &&
        e.event === "term_output" &&
        e.data.panelId === shellTab.panelId &&
        e.data.chunks.some((c) => Buffer.from(c.data, "base64").toString("utf8").includes("hi")),
    );
    assert.equal((await phone.cmd("term_detach", { panelId: shellTab.panelId })).ok, true);
  });

  test("reads and saves a tab's model settings, applies them, and is refused the router's controller", async () => {
    assert.ok(shellPanel, "the shell tab of the pairing step");
    const ms = (args) => phone.cmd("agents", { action: "model-settings", panelId: shellPanel, ...args });
    const read = await ms({ operation: "read" });
    assert.equal(read.ok, true, JSON.stringify(read));
    assert.equal(read.result.settings.revision, 0);
    assert.ok(read.result.catalog.claude.models.includes("opus"), JSON.stringify(read.result.catalog));
    assert.equal(read.result.controller, null);

    const saved = await ms({ operation: "save", expectedRevision: 0, applyCurrent: false, settings: { codex: { model: "gpt-5", effort: "high" } } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.deepEqual(saved.result.settings.codex, { model: "gpt-5", effort: "high" });
    assert.equal(saved.result.outcomes, null);
    const revision = saved.result.settings.revision;
    assert.ok(revision > 0);

    // A second device that read revision 0 may neither save over nor apply it.
    for (const args of [
      { operation: "save", expectedRevision: 0, settings: { codex: { model: "gpt-4" } } },
      { operation: "apply", expectedRevision: 0 },
    ]) {
      assert.deepEqual(await ms(args).then((a) => ({ ok: a.ok, error: a.error })), { ok: false, error: "다른 기기에서 설정이 바뀌었습니다. 다시 불러오세요" });
    }
    assert.deepEqual(await ms({ operation: "save", expectedRevision: revision, settings: { claude: { effort: "minimal" } } }).then((a) => a.error), "Claude에서 지원하지 않는 추론 강도입니다");
    // A shell runs no agent to apply to: the tab answers that it waits.
    const applied = await ms({ operation: "apply", expectedRevision: revision });
    assert.equal(applied.ok, true, JSON.stringify(applied));
    assert.deepEqual(applied.result.outcomes, { [shellPanel]: { status: "pending" } });
    assert.equal((await ms({ operation: "controller", controllerRevision: 1, preferred: "codex" })).error, "전용 코르반터에서만 선택할 수 있습니다");
  });

  test("reads a tab's job graph from the daemon", async () => {
    for (const scope of [undefined, "all"]) {
      const graph = await phone.cmd("agents", { action: "graph", panelId: shellPanel, scope });
      assert.equal(graph.ok, true, JSON.stringify(graph));
      assert.ok(Array.isArray(graph.result.jobs), JSON.stringify(graph.result));
      assert.equal(graph.result.routing.preferred, "auto");
    }
    assert.equal((await phone.cmd("agents", { action: "graph", panelId: "terminal-none" })).error, "대화를 찾을 수 없습니다");
  });

  test("answers the question Claude waits on in a tab, once", async () => {
    const { project, bin } = askingClaude(home, SID, TOOL);

    const panelId = await rig.newTerminal();
    const typed = await phone.cmd("term_input", { panelId, data: `export PATH="${bin}:$PATH"; cd "${project}"; claude ${SID}\r` });
    assert.equal(typed.ok, true, JSON.stringify(typed));
    await waitFor(
      async () => ((await phone.cmd("tabs")).result ?? []).some((t) => t.panelId === panelId && t.kind === "claude" && t.status === "waiting" && t.sessionId === SID),
      { what: "the waiting Claude in the phone's list", timeout: 60000, interval: 500 },
    );
    const ask = (answers) => phone.cmd("question_answer", { panelId, sessionId: SID, toolUseId: TOOL, answers });
    const answered = await ask([{ selected: [1], other: null }]);
    assert.deepEqual({ ok: answered.ok, result: answered.result }, { ok: true, result: { submitted: true, toolUseId: TOOL } });
    const log = path.join(home, "claude-input.log");
    await waitFor(() => existsSync(log) && readFileSync(log, "utf8") === "2", { what: "the typed answer", timeout: 20000 });
    assert.equal((await ask([{ selected: [0], other: null }])).error, "이미 답변을 전송했습니다");
    assert.equal((await phone.cmd("question_answer", { panelId, sessionId: SID, toolUseId: TOOL })).error, "질문 정보를 확인하세요");
    assert.equal(readFileSync(log, "utf8"), "2");
  });

  test("private files are refused", async () => {
    const identity = path.join(home, ".local/share/com.zeb-works.korvane/remote/identity.json");
    const ssh = path.join(home, ".ssh");
    mkdirSync(ssh, { recursive: true });
    writeFileSync(path.join(ssh, "shot.png"), Buffer.from("89504e470d0a1a0a", "hex"));
    // Both files exist and are readable: only the rules keep them from the phone.
    assert.ok(existsSync(identity), "the Mac's identity file");
    for (const file of [identity, path.join(ssh, "shot.png")]) {
      const answer = await phone.cmd("file_fetch", { path: file, offset: 0, length: 1000 });
      assert.equal(answer.ok, false, `${file} was served`);
    }
    // The same picture elsewhere in the home folder is served.
    const pics = path.join(home, "pics");
    mkdirSync(pics, { recursive: true });
    writeFileSync(path.join(pics, "shot.png"), Buffer.from("89504e470d0a1a0a", "hex"));
    const served = await phone.cmd("file_fetch", { path: path.join(pics, "shot.png"), offset: 0, length: 1000 });
    assert.equal(served.ok, true, JSON.stringify(served));
  });

  test("with sharing on, the phone gets the screen in parts and the badge's button ends it", async () => {
    // The desktop's own capture of this X screen, encoded as a real JPEG.
    const enabled = await driver.invoke("screen_set_enabled", { enabled: true });
    assert.equal(enabled.ok?.enabled, true, JSON.stringify(enabled));
    const started = await phone.cmd("screen_start", {});
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.result.started, true, JSON.stringify(started.result));

    const first = await phone.waitEvent((e) => e.kind === "event" && e.event === "screen_frame");
    const parts = [];
    await waitFor(
      () => {
        for (const e of phone.events) if (e.event === "screen_frame" && e.data.seq === first.data.seq) parts[e.data.part] = e.data.data;
        return parts.filter(Boolean).length === first.data.parts;
      },
      { what: "every part of the first frame", timeout: 60000 },
    );
    await phone.cmd("screen_ack", { seq: first.data.seq });
    const image = jpeg.decode(Buffer.from(parts.join(""), "base64"));
    assert.equal(image.width, first.data.width);
    assert.equal(image.height, first.data.height);

    await waitFor(async () => ((await textOf('[data-testid="screen-share-badge"]')) ?? "").includes("Sim Phone"), { what: "the badge", timeout: 30000 });
    await click('[data-testid="screen-share-cut"]');
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="screen-share-badge"]') === null)), { what: "the badge gone", timeout: 30000 });
    await phone.waitEvent((e) => e.kind === "event" && e.event === "screen_state" && e.data.state === "stopped");
  });
});
