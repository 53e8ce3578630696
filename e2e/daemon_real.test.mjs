// The real background daemon, as the application ships it: a fresh home with
// Claude Code and Codex from npm, a seeded Claude sign-in, a Codex auth.json
// and a daemon token. The application runs the daemon from its own install
// layout (<exe dir>/../lib/zeb-korvane/daemon-dist/...), of the product build
// when one is given (ZK_PRODUCT_APP), else of the test build.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { APP, Driver, cleanup, fixtureShell, freePort, startApp, tempHome, waitFor } from "./lib.mjs";
import { git, missingClis, NPM, put, signedInNpmHome, stopWithDaemon } from "./npm_agents.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;

describe("the real daemon", { skip: missingClis.length > 0 && `agent CLIs from npm missing in ${NPM}: ${missingClis}` }, () => {
  let home, app, driver, project;

  before(async () => {
    home = tempHome();
    // The two CLIs from npm, signed in; the login PATH (the daemon's PATH) finds them.
    const bin = signedInNpmHome(home);
    const shell = fixtureShell(home, [`export PATH="${bin}:$PATH"`]);
    project = path.join(home, "project");
    mkdirSync(project);
    put(path.join(project, "README.md"), "one\n");
    git(project, "init", "-q", "-b", "trunk");
    git(project, "-c", "user.email=e@example.com", "-c", "user.name=E", "commit", "-q", "--allow-empty", "-m", "start");
    git(project, "add", "README.md");
    git(project, "-c", "user.email=e@example.com", "-c", "user.name=E", "commit", "-q", "-m", "add readme");
    put(path.join(project, "README.md"), "one\ntwo\n");

    const inspector = await freePort();
    app = await startApp({ home, inspector, app: EXE, env: { SHELL: shell } });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await stopWithDaemon(app, driver);
    if (home) cleanup(home);
  });

  async function call(cmd, args = {}) {
    const r = await driver.invoke(cmd, args);
    assert.ok("ok" in r, `${cmd}: ${JSON.stringify(r)}`);
    return r.ok;
  }

  test("finds both npm CLIs signed in, and the gate starts the daemon holding none of the app's files", async () => {
    const status = await waitFor(
      async () => {
        const s = await call("check_cli_auth");
        return s.ready ? s : null;
      },
      { timeout: 60000, what: "a ready sign-in check" },
    );
    assert.deepEqual([status.token_present, status.token_expired, status.any_agent_ready, status.error], [true, false, true, undefined]);
    assert.deepEqual(status.claude, { installed: true, authenticated: true, profile: { account: "claude@example.com", plan: "pro" } });
    assert.deepEqual(status.codex, { installed: true, authenticated: true, profile: { account: "codex@example.com" } });
    assert.deepEqual(status.gemini, { installed: false, authenticated: false });

    const daemon = await waitFor(
      async () => {
        const s = await call("get_daemon_status");
        return s.is_running ? s : null;
      },
      { timeout: 60000, what: "the daemon to run" },
    );
    const cmdline = readFileSync(`/proc/${daemon.pid}/cmdline`, "utf8").split("\0");
    assert.match(cmdline[0], /\/lib\/zeb-korvane\/daemon-dist\/korvane-daemon\/korvane-daemon$/);
    // The daemon's dynamic loader may hold a library open for a moment after
    // it starts; an inherited descriptor would stay, so the table must settle.
    await waitFor(
      async () => readdirSync(`/proc/${daemon.pid}/fd`).sort().join(",") === "0,1,2" || null,
      { timeout: 60000, what: "the daemon to hold only its standard streams" },
    );
  });

  test("skills, MCP servers, the project's git state and usage come from the daemon", async () => {
    const made = await call("create_skill", { payload: JSON.stringify({ name: "E2E Skill", description: "made here", body: "Do." }) });
    assert.equal(made.ok, true, JSON.stringify(made));
    const skills = (await call("list_local_skills")).skills;
    assert.deepEqual(
      skills.map((s) => [s.name, s.title, s.description, s.path]),
      [["e2e-skill", "E2E Skill", "made here", path.join(home, ".aikorvane/skills/e2e-skill/SKILL.md")]],
    );
    const again = await call("create_skill", { payload: JSON.stringify({ name: "e2e-skill", description: "v2", body: "Do more." }) });
    assert.ok(again.backup_path && existsSync(again.backup_path), JSON.stringify(again));

    const servers = (await call("list_mcp")).servers;
    assert.deepEqual(servers, [{ name: "e2e-server", type: "stdio", command: "node server.js", agent: "claude", scope: "user" }]);

    const git = await call("git_status", { path: project });
    assert.equal(git.ok, true);
    assert.equal(git.branch, "trunk");
    assert.deepEqual(git.working, [{ status: "M", path: "README.md", added: 1, deleted: 0 }]);
    assert.deepEqual(git.commits.map((c) => c.subject), ["add readme", "start"]);
    assert.equal((await call("git_status", { path: home })).ok, false);

    const usage = await call("check_usage");
    assert.deepEqual(
      usage.agents.claude.accounts.map((a) => [a.label, a.source, a.windows]),
      [["claude@example.com", "none", []]],
    );
    assert.equal(usage.agents.codex.source, "none");
  });
});
