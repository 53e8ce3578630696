// A phone written against tweetnacl, the library phone clients use, pairs
// with the back end and exchanges sealed envelopes with it through the
// zebk-ipc harness: what one side seals the other opens, byte for byte.
import test from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import path from "node:path";
import nacl from "tweetnacl";
import { tempHome, cleanup } from "./lib.mjs";

const IPC = path.join(path.dirname(process.env.ZK_APP ?? "build/bin/zeb-korvane"), "zebk-ipc");

// The harness with a private HOME; call() answers {ok} or {err}.
function startHarness(home) {
  const child = spawn(IPC, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: `${home}/.local/share` },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on("line", (line) => {
    const msg = JSON.parse(line);
    if (msg.id !== undefined && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  });
  let next = 1;
  return {
    call(cmd, args = {}) {
      const id = next++;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const unb64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

function seal(phone, macPub, payload) {
  const nonce = nacl.randomBytes(nacl.box.nonceLength);
  const c = nacl.box(new TextEncoder().encode(JSON.stringify(payload)), nonce, macPub, phone.secretKey);
  return JSON.stringify({ v: 1, n: b64(nonce), c: b64(c), pub: b64(phone.publicKey) });
}

// Whether every object in the text's value lists its keys in ascending order.
function keysAscending(value) {
  if (Array.isArray(value)) return value.every(keysAscending);
  if (value === null || typeof value !== "object") return true;
  const keys = Object.keys(value);
  return keys.every((k, i) => i === 0 || keys[i - 1] < k) && keys.every((k) => keysAscending(value[k]));
}

test("a tweetnacl phone pairs, and each side opens what the other seals", async () => {
  const home = tempHome();
  const ipc = startHarness(home);
  try {
    const identity = (await ipc.call("remote_identity")).ok;
    const begin = (await ipc.call("remote_pair_begin")).ok;

    // The pairing string, as the phone's scanner reads it.
    const url = new URL(begin.qr);
    assert.equal(url.protocol, "zebkorv:");
    assert.equal(url.host, "pair");
    assert.equal(url.searchParams.get("v"), "1");
    assert.equal(url.searchParams.get("mac"), identity.macId);
    assert.equal(url.searchParams.get("code"), begin.code);
    const macPub = new Uint8Array(Buffer.from(url.searchParams.get("pub"), "base64url"));
    assert.equal(macPub.length, 32);
    assert.equal(b64(macPub), identity.macPub);

    const phone = nacl.box.keyPair();
    const paired = await ipc.call("remote_unseal", {
      data: seal(phone, macPub, { kind: "pair", code: url.searchParams.get("code"), name: "Node phone", ts: Date.now() }),
    });
    assert.equal(paired.ok?.kind, "paired", JSON.stringify(paired));
    const deviceId = paired.ok.deviceId;
    assert.deepEqual(paired.ok.payload, { kind: "paired", deviceId, name: "Node phone", auto: false });

    const cmd = { kind: "cmd", cmd: "tabs", id: "n-1", args: { all: true }, ts: Date.now() };
    const opened = await ipc.call("remote_unseal", { data: seal(phone, macPub, cmd) });
    assert.deepEqual(opened.ok, { deviceId, kind: "cmd", payload: cmd });

    const payload = { z: [{ y: 1, b: { d: "x", c: null } }], kind: "tabs", a: { n: 2, m: [3] }, ts: 5 };
    const before = Date.now();
    const sealed = [(await ipc.call("remote_seal", { deviceId, payload })).ok,
                    (await ipc.call("remote_seal", { deviceId, payload })).ok];
    const texts = sealed.map((text) => {
      const env = JSON.parse(text);
      assert.deepEqual(Object.keys(env), ["c", "n", "pub", "v"]);
      assert.equal(env.v, 1);
      assert.equal(env.pub, identity.macPub);
      const plain = nacl.box.open(unb64(env.c), unb64(env.n), macPub, phone.secretKey);
      assert.ok(plain, "tweetnacl opens the Mac's box");
      return new TextDecoder().decode(plain);
    });
    for (const text of texts) {
      const value = JSON.parse(text);
      assert.ok(keysAscending(value), text);
      assert.ok(value.ts >= before && value.ts <= Date.now(), `the Mac's time replaces the caller's: ${text}`);
      assert.deepEqual({ ...value, ts: 5 }, payload);
    }
    const [first, second] = sealed.map((t) => JSON.parse(t));
    assert.notEqual(first.n, second.n);
    assert.notEqual(first.c, second.c);

    assert.equal((await ipc.call("remote_seal", { deviceId, payload: "text" })).err, "payload must be an object");
    assert.equal((await ipc.call("remote_seal", { deviceId: "ph-nobody", payload: "text" })).err, "unknown device");
  } finally {
    await ipc.close();
    cleanup(home);
  }
});
