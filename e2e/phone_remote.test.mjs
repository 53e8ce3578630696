// The phone remote end to end: the real app signed in to a loopback stand-in
// of the hosted service, whose relay carries sealed texts between the app's
// relay client and a phone simulator written against tweetnacl. The phone
// pairs with the code the pairing section shows, lists the tabs, types into
// a shell tab and reads its output, is refused private files, and watches
// the (fake) screen until the header badge's button ends the share.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import jpeg from "jpeg-js";
import { clickElement, startPhoneRig } from "./phone_rig.mjs";
import { waitFor } from "./lib.mjs";

describe("phone remote through the relay", () => {
  let rig, home, service, driver, phone;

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

  test("private files are refused", async () => {
    const identity = path.join(home, ".local/share/com.zeb-works.korvane/remote/identity.json");
    const ssh = path.join(home, ".ssh");
    mkdirSync(ssh, { recursive: true });
    writeFileSync(path.join(ssh, "shot.png"), Buffer.from("89504e470d0a1a0a", "hex"));
    for (const file of [identity, path.join(ssh, "shot.png")]) {
      const answer = await phone.cmd("file_fetch", { path: file, offset: 0, length: 1000 });
      assert.equal(answer.ok, false, `${file} was served`);
    }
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
