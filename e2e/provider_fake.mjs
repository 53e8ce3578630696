// A loopback HTTPS stand-in for the two providers' admin interfaces: one
// organisation with workspaces, projects, keys and this month's costs, keys
// that can be switched, and answers for the live key checks. Every request is
// recorded; secrets are never checked beyond being present.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";

const DAY = 86_400;

/** Midnight UTC of today, in Unix seconds. */
export function todayStart(now = Date.now()) {
  return Math.floor(now / 1000 / DAY) * DAY;
}

const dayText = (secs) => new Date(secs * 1000).toISOString().slice(0, 10);

/** The fake organisation; tests read the amounts they expect from here. */
export function organisation() {
  return {
    anthropic: {
      workspaces: [
        { id: "wrk_shop", name: "shop", archived_at: null },
        { id: "wrk_misc", name: "Misc Lab", archived_at: null },
      ],
      keys: [{ id: "apikey_shop_prod", name: "shop-prod", status: "active", workspace_id: "wrk_shop", scope: { type: "workspace" } }],
      // Cents, as the cost report writes them.
      costs: [
        { workspace_id: "wrk_shop", model: "claude-fixture", amount: "4250" },
        { workspace_id: "wrk_misc", model: "claude-fixture", amount: "725" },
      ],
    },
    openai: {
      projects: [
        { id: "proj_shop", name: "shop", status: "active" },
        { id: "proj_research", name: "Research Team", status: "active" },
      ],
      keys: { proj_shop: [{ id: "key_web", name: "web", last_used_at: null }], proj_research: [] },
      costs: [
        { project_id: "proj_shop", line_item: "gpt-fixture", amount: 12.5, quantity: 3, quantity_unit: "1000_tokens" },
        { project_id: "proj_research", line_item: "gpt-fixture", amount: 3 },
      ],
    },
  };
}

function certificate(dir) {
  const key = path.join(dir, "provider.key");
  const cert = path.join(dir, "provider.pem");
  execFileSync(
    "openssl",
    [
      "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
      "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
    ],
    { stdio: "ignore" },
  );
  return { key, cert };
}

/** Starts the stand-in with its certificate in `dir`; `ca` is the file the app trusts. */
export async function startProviderFake(dir) {
  const { key, cert } = certificate(dir);
  const org = organisation();
  const requests = [];
  const page = (data) => ({ data, has_more: false });

  const routes = (method, url, body) => {
    const p = url.pathname;
    const today = todayStart();
    if (method === "GET" && p === "/v1/organizations/workspaces") return page(org.anthropic.workspaces);
    if (method === "GET" && p === "/v1/organizations/api_keys") return page(org.anthropic.keys);
    if (method === "POST" && p.startsWith("/v1/organizations/api_keys/")) {
      const id = p.slice("/v1/organizations/api_keys/".length);
      const found = org.anthropic.keys.find((k) => k.id === id);
      const status = JSON.parse(body || "{}").status;
      if (!found) return [404, { error: "not_found" }];
      found.status = status;
      return { id, status };
    }
    if (method === "GET" && p === "/v1/organizations/cost_report") {
      const byModel = url.searchParams.getAll("group_by[]").includes("description");
      const results = org.anthropic.costs.map((c) => (byModel ? c : { workspace_id: c.workspace_id, amount: c.amount }));
      return page([{ starting_at: `${dayText(today)}T00:00:00Z`, results }]);
    }
    if (method === "GET" && p === "/v1/organizations/usage_report/messages") {
      return page([{ starting_at: `${dayText(today)}T00:00:00Z`, results: [{ workspace_id: "wrk_shop", model: "claude-fixture", uncached_input_tokens: 1200, output_tokens: 300 }] }]);
    }
    if (method === "GET" && p === "/v1/organizations/me") return { id: "org_fixture", name: "Zeb Works Fixture", type: "organization" };
    if (method === "GET" && p === "/v1/organization/projects") return page(org.openai.projects);
    const keys = /^\/v1\/organization\/projects\/([^/]+)\/api_keys$/.exec(p);
    if (method === "GET" && keys) return page(org.openai.keys[keys[1]] ?? []);
    if (method === "GET" && p === "/v1/organization/costs") {
      const results = org.openai.costs.map((c) => ({
        amount: { value: c.amount, currency: "usd" },
        project_id: c.project_id,
        line_item: c.line_item,
        quantity: c.quantity ?? null,
        quantity_unit: c.quantity_unit ?? null,
      }));
      return page([{ start_time: today, end_time: today + DAY, results }]);
    }
    if (method === "GET" && p === "/v1/models") return page([]);
    return [404, { error: "unknown path" }];
  };

  const server = https.createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "https://127.0.0.1");
      requests.push({ method: req.method, path: url.pathname, query: url.search, body, auth: Boolean(req.headers["x-api-key"] || req.headers.authorization) });
      const answer = routes(req.method, url, body);
      const [status, json] = Array.isArray(answer) ? answer : [200, answer];
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(json));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `https://127.0.0.1:${server.address().port}`,
    ca: cert,
    org,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
