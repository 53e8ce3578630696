// A fresh person's first start of the product build on the real daemon: a
// home with Claude Code and Codex from npm, a seeded Claude sign-in, a Codex
// auth.json and a daemon token, and nothing at all in the web view's
// storage. The workspace opens, the getting-started wizard finds both agents
// signed in, a skill registered in the skills card is listed there, the
// changed-files card shows the git state of the project a tab works in, and
// the router tab's conversation view reads the shared conversation the daemon
// keeps, with a message routed to the recipient another device chose. Every
// control is pressed with real X input at its centre, on an X screen of the
// test's own with a window manager; WebDriver only reads.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { APP, appEnv, cleanup, fixtureShell, processesIn, tempHome, waitFor } from "./lib.mjs";
import { git, missingClis, NPM, put, signedInNpmHome, stopWithDaemon } from "./npm_agents.mjs";
import { hands, startAttached, startScreen } from "./person.mjs";

const EXE = process.env.ZK_PRODUCT_APP || APP;
const ROUTER_SID = "44444444-aaaa-4bbb-8ccc-000000000004";

// The router tab's agent: a stand-in for Claude Code that keeps the files the
// real one keeps, named as it is in the process table (its per-process session record and its transcript, whose
// first user message is the prompt it was started with) and answers once.
const ROUTER_CLAUDE = `#!/usr/bin/python3
import json, os, sys, time, uuid
cfg = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(os.environ["HOME"], ".claude")
sid = "${ROUTER_SID}"
cwd = os.getcwd()
folder = os.path.join(cfg, "projects", "".join(c if c.isalnum() else "-" for c in cwd))
os.makedirs(folder, exist_ok=True)
transcript = os.path.join(folder, sid + ".jsonl")
def add(role, text):
    content = text if role == "user" else [{"type": "text", "text": text}]
    line = {"type": role, "uuid": str(uuid.uuid4()), "timestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime()),
            "sessionId": sid, "cwd": cwd, "message": {"role": role, "content": content}}
    with open(transcript, "a", encoding="utf-8") as f:
        f.write(json.dumps(line, ensure_ascii=False) + "\\n")
add("user", sys.argv[-1] if len(sys.argv) > 1 else "")
add("assistant", "ROUTER-READY")
sessions = os.path.join(cfg, "sessions")
os.makedirs(sessions, exist_ok=True)
record = os.path.join(sessions, "%d.json" % os.getpid())
now = int(time.time() * 1000)
with open(record + ".tmp", "w") as f:
    json.dump({"pid": os.getpid(), "sessionId": sid, "name": "router", "status": "idle", "cwd": cwd,
               "updatedAt": now, "statusUpdatedAt": now, "version": "2.0.0"}, f)
os.replace(record + ".tmp", record)
os.system("stty -echo 2>/dev/null")
sys.stdout.write("ROUTER-RUNNING\\r\\n╭──────────╮\\r\\n│ >        │\\r\\n╰──────────╯\\r\\n")
sys.stdout.flush()
for line in sys.stdin:
    if line.strip() == "/exit":
        break
os.remove(record)
`;

describe("a fresh start of the product on the real daemon", { skip: missingClis.length > 0 && `agent CLIs from npm missing in ${NPM}: ${missingClis}` }, () => {
  let home, screen, app, driver, wid, project, client;
  // A person's hands on the window: keys through xdotool, clicks at a control's centre.
  let h;
  const exec = (fn, ...args) => driver.exec(fn, ...args);

  /**
   * Clicks the element `pick` finds at its centre, once it is there and
   * nothing lies over it. An element below its card's fold is brought up the
   * way a person does: the wheel turned over the card (`scroller` finds it).
   */
  async function press(what, pick, { args = [], scroller = null, timeout = 60000 } = {}) {
    let origin;
    const at = await waitFor(
      async () => {
        const p = await h.placeOf(pick, ...args);
        if (p?.onTop) {
          // A control that still moves (a card laying itself out) is pressed
          // once it has stayed where it is.
          h.activate();
          origin = await h.origin();
          const again = await h.placeOf(pick, ...args);
          return again?.onTop && again.x === p.x && again.y === p.y ? again : null;
        }
        if (p && scroller) {
          const s = await h.placeOf(scroller, ...args);
          if (s) {
            await h.pointAt(s);
            h.x("click", p.y > s.y ? 5 : 4);
          }
        }
        return null;
      },
      { timeout, interval: 200, what },
    );
    h.x("mousemove", "--sync", origin.x + at.x, origin.y + at.y);
    h.x("click", 1);
  }

  /** Calls a tool of the MCP server script, the way an agent or the phone does; connects on first use. */
  async function tool(name, args) {
    if (!client) {
      const script = path.join(home, ".zeb-korvane/mcp/zeb_korvane_mcp.py");
      await waitFor(() => existsSync(path.join(home, ".zeb-korvane/control.sock")) && existsSync(script), { what: "the control socket", timeout: 60000 });
      client = new Client({ name: "zk-e2e-daemon", version: "1" });
      await client.connect(new StdioClientTransport({ command: "python3", args: [script], env: appEnv(home), stderr: "ignore" }));
    }
    const result = await client.callTool({ name, arguments: args });
    const text = result.content.map((c) => c.text).join("");
    assert.notEqual(result.isError, true, `${name}: ${text}`);
    return JSON.parse(text);
  }

  before(async () => {
    home = tempHome();
    // The two CLIs from npm, signed in.
    const bin = signedInNpmHome(home);
    // The tabs' shell finds the router's stand-in first.
    const tabBin = path.join(home, "tabbin");
    put(path.join(tabBin, "claude"), ROUTER_CLAUDE, 0o755);
    const shell = fixtureShell(home, [`export PATH="${tabBin}:${bin}:$PATH"`]);

    project = path.join(home, "project");
    mkdirSync(project);
    put(path.join(project, "README.md"), "one\n");
    git(project, "init", "-q", "-b", "trunk");
    git(project, "add", "README.md");
    git(project, "-c", "user.email=e@example.com", "-c", "user.name=E", "commit", "-q", "-m", "add readme");
    put(path.join(project, "README.md"), "one\ntwo\n");
    put(path.join(project, "NEW.txt"), "new\n");

    screen = await startScreen(home);
    ({ app, driver, wid } = await startAttached({ home, display: screen.display, app: EXE, env: { SHELL: shell } }));
    h = hands(screen.display, driver, wid);
  });

  after(async () => {
    await client?.close().catch(() => {});
    await stopWithDaemon(app, driver);
    screen?.stop();
    await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
    if (home) cleanup(home);
  });

  test("the workspace opens with nothing in the web view's storage", async () => {
    await waitFor(() => exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace", timeout: 90000 });
    const stored = await exec(() => ({ token: localStorage.getItem("zeb_korvane_token"), login: document.querySelector('[data-testid="login-screen"]') !== null }));
    assert.deepEqual(stored, { token: null, login: false });
    // Both agents signed in: once the check's result has shown, nothing lies
    // over the workspace and no set-up banner asks for more.
    await waitFor(() => exec(() => document.querySelector('[data-testid="auth-gate-overlay"]') === null), { what: "the check's screen gone", timeout: 30000 });
    assert.equal(await exec(() => document.querySelector('[data-testid="cli-setup-banner"]') !== null), false);
  });

  test("the getting-started wizard finds Claude and Codex signed in", async () => {
    const helpButton = (label) => [...document.querySelectorAll(".zk-ws-header button")].find((b) => b.textContent.trim() === label) ?? null;
    await press("the help button", helpButton, { args: ["도움말"] });
    const inWizard = (step, label) => {
      const root = document.querySelector('[data-testid="onboarding-wizard"]');
      const scope = step ? root?.querySelector(`[data-step="${step}"]`) : root;
      return (scope && [...scope.querySelectorAll("button")].find((b) => b.textContent.trim() === label)) ?? null;
    };
    // Antigravity is not wanted here: its install is skipped before the run.
    await press("the skip of Antigravity's install", inWizard, { args: ["install:agy", "건너뛰기"] });
    await press("the wizard's start", inWizard, { args: [null, "시작"] });
    const steps = await waitFor(
      async () => {
        const s = await exec(() =>
          Object.fromEntries(
            [...document.querySelectorAll('[data-testid="onboarding-wizard"] [data-step]')].map((li) => [li.dataset.step, [li.dataset.status, li.textContent]]),
          ),
        );
        return s["login:claude"]?.[0] === "done" && s["login:codex"]?.[0] === "done" ? s : null;
      },
      { timeout: 90000, interval: 250, what: "both sign-in steps done" },
    );
    for (const [step, name] of [["login:claude", "Claude Code"], ["login:codex", "Codex"]]) assert.match(steps[step][1], new RegExp(`^${name} 로그인 완료`));
    assert.equal(steps["install:agy"][0], "skipped");
    await press("the wizard's close", inWizard, { args: [null, "닫기"] });
    await waitFor(() => exec(() => document.querySelector('[data-testid="onboarding-wizard"]') === null), { what: "the wizard closed" });
  });

  test("a skill registered in the skills card is listed there, with the MCP server of Claude's settings", async () => {
    const panel = () => document.querySelector('[data-testid="skills-panel"]');
    const field = (label) => [...document.querySelectorAll('[data-testid="skills-panel"] label')].find((l) => l.firstChild?.textContent === label)?.querySelector("input, textarea") ?? null;
    await waitFor(() => exec(() => document.querySelector('[data-testid="skills-panel"]')?.textContent.includes("e2e-server") ?? false), {
      what: "the MCP server listed",
      timeout: 60000,
    });
    await press("the name field", field, { args: ["이름"], scroller: panel });
    h.type("E2E Skill");
    await press("the description field", field, { args: ["설명"], scroller: panel });
    h.type("made by a person");
    await waitFor(() => exec(() => document.querySelector('[data-testid="skill-target"]')?.textContent ?? null), { what: "the target line" }).then((line) =>
      assert.equal(line, "새 스킬을 등록합니다 · ~/.aikorvane/skills/e2e-skill/SKILL.md"),
    );
    await press("the register button", () => document.querySelector('[data-testid="skill-submit"]'), { scroller: panel });
    const listed = await waitFor(
      async () => {
        const items = await exec(() => [...document.querySelectorAll('[data-testid="skill-list"] li')].map((li) => li.textContent));
        return items.some((t) => t.includes("E2E Skill")) ? items : null;
      },
      { what: "the new skill in the list", timeout: 60000 },
    );
    assert.ok(listed.some((t) => t.includes("made by a person")), JSON.stringify(listed));
    assert.equal(await exec(() => document.querySelector('[data-testid="skills-panel"] [role="status"]')?.textContent), "등록되었습니다");
    const file = readFileSync(path.join(home, ".aikorvane/skills/e2e-skill/SKILL.md"), "utf8");
    assert.match(file, /^---\n/);
    assert.match(file, /made by a person/);
  });

  test("the changed-files card shows the git state of the project a tab works in", async () => {
    // A terminal tab in the project; its shell reports the folder it is in.
    const opened = await tool("open_tab", { cwd: project, title: "project" });
    assert.equal(opened.opened, true, JSON.stringify(opened));
    await waitFor(() => exec((id) => localStorage.getItem(`zeb_term_cwd:${id}`), opened.tab), { what: "the tab's folder reported", timeout: 60000 }).then((folder) =>
      assert.equal(folder, project),
    );
    const card = await tool("open_panel", { component: "files", title: "Changed files" });
    assert.equal(card.opened, true, JSON.stringify(card));
    const shown = () =>
      exec(() => {
        const panel = document.querySelector('[data-testid="files-panel"]');
        if (!panel) return null;
        return {
          project: panel.querySelector('[data-testid="files-project"]')?.textContent ?? null,
          heading: panel.querySelector('[data-testid="git-working"] h4')?.textContent ?? null,
          entries: [...panel.querySelectorAll('[data-testid="git-entry"]')].map((e) => e.textContent),
          commits: [...panel.querySelectorAll('[data-testid="git-commit"]')].map((e) => e.textContent),
        };
      });
    const first = await waitFor(async () => ((await shown())?.entries.length ? shown() : null), { what: "the card's git state", timeout: 60000 }).catch(async (e) => {
      const text = await exec(() => document.querySelector('[data-testid="files-panel"]')?.innerText ?? "no card");
      throw new Error(`${e.message}; the card shows: ${text}`);
    });
    assert.equal(first.project, project);
    assert.equal(first.heading, "작업 트리 · trunk");
    assert.deepEqual(first.entries, ["M README.md +1 -0", "?? NEW.txt +1 -0"]);
    assert.equal(first.commits.length, 1);
    assert.match(first.commits[0], /^[0-9a-f]{7} add readme /);

    // A file made since shows once the person presses the card's refresh.
    put(path.join(project, "LATER.txt"), "a\nb\n");
    await press("the card's refresh", () => document.querySelector('[data-testid="files-refresh"]'));
    const later = await waitFor(
      async () => {
        const s = await shown();
        return s?.entries.includes("?? LATER.txt +2 -0") ? s : null;
      },
      { what: "the new file after the refresh", timeout: 60000 },
    );
    assert.deepEqual(later.entries, ["M README.md +1 -0", "?? LATER.txt +2 -0", "?? NEW.txt +1 -0"]);

    // A changed file's path opens it in the docked file viewer.
    const link = (name) => [...document.querySelectorAll('[data-testid="files-panel"] [data-testid="git-entry"] button')].find((b) => b.textContent === name) ?? null;
    await press("the path of the new file", link, { args: ["LATER.txt"] });
    const viewer = await waitFor(
      () => exec(() => {
        const v = document.querySelector('[data-testid="file-viewer"]');
        return v?.dataset.path ? { path: v.dataset.path, name: v.querySelector('[data-testid="viewer-name"]')?.textContent } : null;
      }),
      { what: "the file viewer", timeout: 60000 },
    );
    assert.deepEqual(viewer, { path: path.join(project, "LATER.txt"), name: "LATER.txt" });
    await tool("close_tab", { tab: opened.tab }).catch(() => {});
  });

  test("a project's git state comes from the daemon", async () => {
    const r = await driver.invoke("git_status", { path: project });
    assert.ok(r.ok, JSON.stringify(r));
    assert.equal(r.ok.branch, "trunk");
    assert.deepEqual(
      r.ok.working.map((w) => [w.status, w.path, w.added, w.deleted]),
      [
        ["M", "README.md", 1, 0],
        ["??", "LATER.txt", 2, 0],
        ["??", "NEW.txt", 1, 0],
      ],
    );
    assert.deepEqual(r.ok.commits.map((c) => c.subject), ["add readme"]);
  });

  test("the router tab's conversation view reads the shared conversation the daemon keeps", async () => {
    // The router tab is opened as an agent or the phone opens it: through the
    // control socket, by the MCP server script.
    const opened = await tool("open_tab", { role: "korvanetor" });
    assert.equal(opened.opened, true, JSON.stringify(opened));
    // The tab is listed once its panel is up; focusing it shows the router.
    await waitFor(
      async () => {
        const result = await client.callTool({ name: "focus_tab", arguments: { tab: opened.tab } });
        return result.isError !== true;
      },
      { what: "the router tab focused", timeout: 60000, interval: 500 },
    );
    const router = (id) => document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"]`);
    await waitFor(() => exec((id) => document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"]`)?.style.display === "flex", opened.tab), {
      what: "the router tab shown",
    });
    // Its agent is up once its transcript and session record are there.
    await waitFor(() => readdirSync(path.join(home, ".claude/sessions"), { withFileTypes: true }).some((e) => e.name.endsWith(".json")) || null, {
      what: "the router's agent",
      timeout: 60000,
    }).catch((e) => {
      throw new Error(`${e.message}; the app said: ${app.output().slice(-2000)}`);
    });
    const chatButton = (id) =>
      [...(document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"]`)?.querySelectorAll(".zk-term-viewbar button") ?? [])].find((b) => b.textContent.trim() === "대화 보기") ?? null;
    await press("the conversation view button", chatButton, { args: [opened.tab] }).catch(async (e) => {
      const seen = await exec(
        (id) => {
          const panel = document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"]`);
          const r = panel?.getBoundingClientRect();
          return { rect: r && [r.left, r.top, r.width, r.height], buttons: [...(panel?.querySelectorAll("button") ?? [])].map((b) => b.textContent), text: panel?.innerText.slice(0, 400) };
        },
        opened.tab,
      );
      const rows = await exec(() => [...document.querySelectorAll('[data-testid="router-panel"] .xterm-rows > div')].map((r) => r.textContent).join("|"));
      const files = execFileSync("find", [path.join(home, ".claude")], { encoding: "utf8" });
      throw new Error(`${e.message}; the router panel: ${JSON.stringify(seen)} rows ${rows} files ${files} log ${app.output().slice(-3000)}`);
    });
    const entries = await waitFor(
      async () => {
        const list = await exec(
          (id) =>
            [...(document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"] [data-testid="chat-list"]`)?.querySelectorAll('[data-testid="chat-entry"]') ?? [])].map((e) => ({
              id: e.dataset.entryId,
              role: e.dataset.role,
              text: e.textContent,
            })),
          opened.tab,
        );
        return list.some((e) => e.text.includes("ROUTER-READY")) ? list : null;
      },
      { what: "the router's answer in the conversation view", timeout: 60000 },
    ).catch(async (e) => {
      const note = await exec(() => {
        const panel = document.querySelector('[data-testid="router-panel"]');
        return panel?.querySelector('[data-testid="chat-list"]')?.textContent ?? `no chat list; buttons ${[...(panel?.querySelectorAll("button") ?? [])].map((b) => b.textContent)}; params ${localStorage.getItem("zeb_korvanetor_host")}`;
      });
      throw new Error(`${e.message}; the view shows: ${note}`);
    });
    // The entries are the shared conversation's pages (segment ids), not the tab's own transcript.
    const answer = entries.find((e) => e.text.includes("ROUTER-READY"));
    assert.match(answer.id, /^segment-0:/);
    assert.equal(answer.role, "assistant");
    const state = await driver.invoke("conversation_action", { id: opened.tab, action: "get", payload: {} });
    assert.ok(state.ok, JSON.stringify(state));
    assert.equal(state.ok.activeProvider, "claude");
    assert.deepEqual(
      state.ok.segments.map((s) => [s.provider, s.sessionId]),
      [["claude", ROUTER_SID]],
    );
    assert.equal(state.ok.sessions.claude.sessionId, ROUTER_SID);

    // Another device chooses Claude as the recipient and routes a message to
    // it: the MCP script queues it, types it into the router tab once its
    // agent is idle, and the conversation view shows it with its delivery.
    const chosen = await driver.invoke("conversation_action", {
      id: opened.tab,
      action: "input",
      payload: { operation: "select-recipient", preferred: "claude", expectedRevision: 1 },
    });
    assert.ok(chosen.ok, JSON.stringify(chosen));
    assert.deepEqual(chosen.ok.routing, { revision: 2, preferred: "claude" });
    const messageId = "e2e-routed-0001";
    const routed = await driver.invoke("conversation_action", {
      id: opened.tab,
      action: "input",
      payload: { operation: "route-message", routingRevision: 2, text: "ROUTED-HELLO", messageId },
    });
    assert.ok(routed.ok, JSON.stringify(routed));
    assert.equal(routed.ok.provider, "claude");
    const delivered = await waitFor(
      async () => {
        const e = await exec(
          (id, entryId) => {
            const el = document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"] [data-entry-id="${entryId}"]`);
            return el ? { text: el.querySelector(".zk-chat-text")?.textContent, delivery: el.querySelector(".zk-chat-delivery")?.textContent ?? null } : null;
          },
          opened.tab,
          `worker:${ROUTER_SID}:input-${messageId}`,
        );
        return e?.delivery === "전달됨" ? e : null;
      },
      { what: "the routed message delivered in the conversation view", timeout: 90000 },
    ).catch(async (e) => {
      const seen = await exec((id) => document.querySelector(`[data-testid="router-panel"][data-panel-id="${id}"] [data-testid="chat-list"]`)?.innerText, opened.tab);
      throw new Error(`${e.message}; the view shows: ${seen}`);
    });
    assert.equal(delivered.text, "ROUTED-HELLO");
  });
});
