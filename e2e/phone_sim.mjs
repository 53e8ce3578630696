// A phone as the relay sees it, written against tweetnacl: it signs in to
// the relay under its device id, seals its messages for the Mac and opens
// the Mac's replies and events.
import { createHash } from "node:crypto";
import nacl from "tweetnacl";
import WebSocket from "ws";

const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const unb64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

/** The device id the Mac derives from a phone's public key. */
export function deviceIdOf(publicKey) {
  return "ph-" + createHash("sha256").update(publicKey).digest("base64url").slice(0, 16);
}

export class PhoneSim {
  constructor({ origin, token, ca, name = "Sim Phone" }) {
    this.url = origin.replace(/^http/, "ws") + "/ws/remote";
    this.token = token;
    this.ca = ca;
    this.name = name;
    this.keys = nacl.box.keyPair();
    this.deviceId = deviceIdOf(this.keys.publicKey);
    this.events = [];
    this.replies = new Map();
    this.waiters = new Set();
    this.next = 1;
    this.macId = null;
    this.macPub = null;
  }

  connect() {
    return new Promise((resolve, reject) => {
      this.ws = new WebSocket(this.url, { ca: this.ca ? [this.ca] : undefined, maxPayload: 8 << 20 });
      this.ws.once("error", reject);
      this.ws.on("open", () => this.ws.send(JSON.stringify({ type: "auth", token: this.token, role: "phone", id: this.deviceId, pub: b64(this.keys.publicKey) })));
      this.ws.on("message", (raw) => {
        const frame = JSON.parse(String(raw));
        if (frame.type === "ready") return resolve();
        if (typeof frame.from === "string" && typeof frame.data === "string") this.receive(frame.data);
      });
    });
  }

  seal(payload) {
    const nonce = nacl.randomBytes(nacl.box.nonceLength);
    const text = new TextEncoder().encode(JSON.stringify({ ...payload, ts: Date.now() }));
    const c = nacl.box(text, nonce, this.macPub, this.keys.secretKey);
    return JSON.stringify({ v: 1, n: b64(nonce), c: b64(c), pub: b64(this.keys.publicKey) });
  }

  receive(data) {
    const env = JSON.parse(data);
    const opened = nacl.box.open(unb64(env.c), unb64(env.n), unb64(env.pub), this.keys.secretKey);
    if (!opened) return;
    const payload = JSON.parse(new TextDecoder().decode(opened));
    if (payload.kind === "res") this.replies.get(payload.id)?.(payload);
    else this.events.push(payload);
    for (const w of [...this.waiters]) w();
  }

  /** Pairs with a code read from the Mac's pairing section. */
  async pair(macId, macPubBase64, code) {
    this.macId = macId;
    this.macPub = unb64(macPubBase64);
    this.ws.send(JSON.stringify({ to: macId, data: this.seal({ kind: "pair", code, name: this.name }) }));
    return this.waitEvent((e) => e.kind === "paired", 30_000);
  }

  /** Runs one operation; answers the Mac's {ok, result | error}. */
  cmd(cmd, args = {}, timeoutMs = 60_000) {
    const id = `r${this.next++}`;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${cmd} in ${timeoutMs} ms`)), timeoutMs);
      this.replies.set(id, (payload) => {
        clearTimeout(timer);
        this.replies.delete(id);
        resolve(payload);
      });
      this.ws.send(JSON.stringify({ to: this.macId, data: this.seal({ kind: "cmd", cmd, id, args }) }));
    });
  }

  /** Waits for an event (or pairing answer) that `pred` accepts. */
  waitEvent(pred, timeoutMs = 60_000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const hit = this.events.find(pred);
        if (!hit) return false;
        this.waiters.delete(check);
        clearTimeout(timer);
        resolve(hit);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error("the awaited phone event never came"));
      }, timeoutMs);
      if (!check()) this.waiters.add(check);
    });
  }

  close() {
    this.ws?.terminate();
  }
}
