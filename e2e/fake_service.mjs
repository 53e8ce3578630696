// A small stand-in of the hosted service on 127.0.0.1: the sign-in page that
// sends the browser on to the callback, the code exchange with its PKCE
// check, scripted answers for API paths (a run of 401s, say) and the client
// error reports. Over https with a certificate made for the run (the app's
// test build trusts it through ZK_TEST_TLS_CERT), or over plain http for
// tests that call it from node.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import path from "node:path";
import { attachFakeRelay } from "./fake_relay.mjs";

// The code the sign-in page hands out, and the token the exchange gives for it.
export const SIGN_IN_CODE = "abc";

function s256(verifier) {
  return createHash("sha256").update(verifier, "utf8").digest("base64url");
}

// A JWT whose signature nobody checks: header, payload, a dummy signature.
export function fakeJwt(claims) {
  const part = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
  return `${part({ alg: "none", typ: "JWT" })}.${part(claims)}.sig`;
}

// A self-signed certificate for 127.0.0.1, written to `dir`.
export function makeCertificate(dir) {
  const key = path.join(dir, "service-key.pem");
  const cert = path.join(dir, "service-cert.pem");
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
      "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
    { stdio: "ignore" },
  );
  return { key, cert };
}

function readBody(req) {
  return new Promise((resolve) => {
    let text = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (text += c));
    req.on("end", () => resolve(text));
  });
}

/**
 * Starts the service. `dir` (https only) receives the certificate.
 * Returns {origin, certFile, logins, exchanges, reports, requests, script, close};
 * each entry of `requests` keeps the body it came with (text, "" without one).
 *
 * - GET /oauth/login?…&redirect_uri=…&code_challenge=…: remembers the challenge
 *   and redirects (302) to redirect_uri with code=abc and the state. With
 *   "hold" in the query it shows a page and waits instead; with "deny" it
 *   redirects with an error and its description.
 * - POST /api/auth/zeb-oauth/token {code, code_verifier, redirect_uri}: the
 *   token when the code is known, its challenge is S256(code_verifier) and the
 *   redirect URI is the login's; 400 with a detail otherwise.
 * - POST /api/client-errors: kept in `reports` with the Authorization header.
 * - Any other /api path: the next scripted answer for that path
 *   (script(path, [{status, body}…])), or the answer a scripted function
 *   gives for the request (script(path, ({method, body}) => ({status, body})),
 *   else 200 {ok: true}.
 */
export async function startFakeService({ tls = true, dir, token = fakeJwt({ sub: "u-1", email: "me@example.com", exp: 0 }) } = {}) {
  const logins = [];
  const exchanges = [];
  const reports = [];
  const requests = [];
  const scripts = new Map();
  const challenges = new Map(); // code → {challenge, redirectUri}

  const cors = (req) => ({
    "access-control-allow-origin": req.headers.origin || "*",
    "access-control-allow-headers": "authorization, content-type",
    "access-control-allow-methods": "GET, POST, PUT, DELETE, OPTIONS",
  });
  const send = (req, res, status, body, type = "application/json") => {
    res.writeHead(status, { "content-type": type, ...cors(req) });
    res.end(typeof body === "string" ? body : JSON.stringify(body));
  };

  const handler = async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const body = await readBody(req);
    requests.push({ method: req.method, path: url.pathname, authorization: req.headers.authorization ?? null, body });
    if (req.method === "OPTIONS") return send(req, res, 204, "");

    if (url.pathname === "/oauth/login") {
      const q = url.searchParams;
      logins.push({ query: Object.fromEntries(q), userAgent: req.headers["user-agent"] ?? "" });
      const redirectUri = q.get("redirect_uri") ?? "";
      if (q.has("hold")) {
        return send(req, res, 200, `<!doctype html><meta charset="utf-8"><title>sign in</title><p id="signin">sign in</p>`, "text/html");
      }
      const back = new URL(redirectUri);
      if (q.has("state")) back.searchParams.set("state", q.get("state"));
      if (q.has("deny")) {
        back.searchParams.set("error", "access_denied");
        back.searchParams.set("error_description", "사용자가 취소했습니다");
      } else {
        challenges.set(SIGN_IN_CODE, { challenge: q.get("code_challenge"), redirectUri });
        back.searchParams.set("code", SIGN_IN_CODE);
      }
      res.writeHead(302, { location: back.toString() });
      return res.end();
    }
    if (url.pathname === "/oauth/callback") {
      // A browser that gets here shows the front end's callback page; the
      // login window must never load it.
      return send(req, res, 200, `<!doctype html><title>callback</title><p id="callback">callback</p>`, "text/html");
    }
    if (url.pathname === "/api/auth/zeb-oauth/token" && req.method === "POST") {
      let sent = {};
      try {
        sent = JSON.parse(body);
      } catch {}
      exchanges.push(sent);
      const known = challenges.get(sent.code);
      if (!known) return send(req, res, 400, { detail: "invalid_grant" });
      if (s256(String(sent.code_verifier ?? "")) !== known.challenge) return send(req, res, 400, { detail: "PKCE 검증에 실패했습니다." });
      if (sent.redirect_uri !== known.redirectUri) return send(req, res, 400, { detail: "redirect_uri mismatch" });
      challenges.delete(sent.code);
      return send(req, res, 200, { token });
    }
    if (url.pathname === "/api/client-errors" && req.method === "POST") {
      let report = null;
      try {
        report = JSON.parse(body);
      } catch {}
      reports.push({ report, authorization: req.headers.authorization ?? null });
      return send(req, res, 204, "");
    }
    if (url.pathname.startsWith("/api/")) {
      const queue = scripts.get(url.pathname.slice(4));
      const scripted = typeof queue === "function" ? queue({ method: req.method, body }) : queue?.shift();
      const next = scripted ?? { status: 200, body: { ok: true } };
      return send(req, res, next.status, next.body ?? "", next.type);
    }
    send(req, res, 404, { detail: "not found" });
  };

  let server;
  let certFile = null;
  if (tls) {
    const { key, cert } = makeCertificate(dir);
    certFile = cert;
    server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, handler);
  } else {
    server = http.createServer(handler);
  }
  const relay = attachFakeRelay(server);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `${tls ? "https" : "http"}://127.0.0.1:${server.address().port}`;
  return {
    origin,
    certFile,
    logins,
    exchanges,
    reports,
    requests,
    /** The phone relay on "/ws/remote" (fake_relay.mjs). */
    relay,
    /** Answers for an API path (without "/api"): a list taken one per request, or a function of each request. */
    script(apiPath, answers) {
      scripts.set(apiPath, typeof answers === "function" ? answers : [...answers]);
    },
    close() {
      relay.close();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
