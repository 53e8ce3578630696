// A stand-in of the hosted phone relay: a WebSocket endpoint "/ws/remote"
// on the fake service's server. Peers sign in with an auth frame naming
// their role and id; {to, data} frames go to the peer of that id as
// {from, data}, or come back as "undeliverable"; a frame a peer addresses to
// itself is echoed (the Mac's heartbeat); every sign-in and leave sends the
// "peers" list to everyone. Tests may mute echoes and drop peers.
import { WebSocketServer } from "ws";

export function attachFakeRelay(server) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: 8 << 20 });
  const peers = new Map(); // id → {socket, role}
  const auths = [];
  const state = { muteEchoes: false, frames: 0 };

  const broadcastPeers = () => {
    const list = [...peers.entries()].map(([id, p]) => ({ id, role: p.role }));
    for (const p of peers.values()) p.socket.send(JSON.stringify({ type: "peers", peers: list }));
  };

  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname !== "/ws/remote") {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      let me = null;
      ws.on("message", (raw) => {
        let frame;
        try {
          frame = JSON.parse(String(raw));
        } catch {
          return;
        }
        if (!me) {
          if (frame.type !== "auth" || typeof frame.id !== "string" || !frame.token) return ws.close(4001, "auth first");
          me = frame.id;
          auths.push(frame);
          peers.get(me)?.socket.close(4000, "replaced");
          peers.set(me, { socket: ws, role: frame.role === "mac" ? "mac" : "phone" });
          ws.send(JSON.stringify({ type: "ready" }));
          broadcastPeers();
          return;
        }
        if (typeof frame.to !== "string" || typeof frame.data !== "string") return;
        state.frames += 1;
        if (frame.to === me) {
          if (!state.muteEchoes) ws.send(JSON.stringify({ from: me, data: frame.data }));
          return;
        }
        const target = peers.get(frame.to);
        if (!target) return ws.send(JSON.stringify({ type: "undeliverable", to: frame.to }));
        target.socket.send(JSON.stringify({ from: me, data: frame.data }));
      });
      ws.on("close", () => {
        if (me && peers.get(me)?.socket === ws) {
          peers.delete(me);
          broadcastPeers();
        }
      });
    });
  });

  return {
    /** Every auth frame received, in order (the Mac's carries its id and public key). */
    auths,
    /** The Mac's auth frame once it signed in. */
    mac: () => [...auths].reverse().find((a) => a.role === "mac" && peers.has(a.id)) ?? null,
    online: () => [...peers.keys()],
    muteEchoes(on) {
      state.muteEchoes = on;
    },
    drop(id) {
      peers.get(id)?.socket.terminate();
    },
    close() {
      for (const p of peers.values()) p.socket.terminate();
      wss.close();
    },
  };
}
