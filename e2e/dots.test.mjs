// The Dots view as a person meets it in the real app (a test build): three
// tabs run the stand-in Claude Code as busy, waiting and idle and show up as
// Dots with their states and faces, which a reload keeps; a Dot's
// conversation, its profile sheet with a look changed, undone from the notice
// and kept over a reload; the office's drawer; a Dot that turns to asking
// speaks through a loopback stand-in of the text-to-speech service into a
// pulseaudio null sink; and the avatar grid of the test page. Pointer and keys
// go through xdotool at each control's centre; WebDriver only reads the page.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { APP, cleanup, fixtureShell, processesIn, reloadPage, tempHome, waitFor } from "./lib.mjs";
import { closeWalk, hands, openTerminalAndRun, startScreen, startSignedIn, terminalRowsInPage } from "./person.mjs";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE_BIN = path.join(process.env.ZK_SOURCE_DIR || path.join(HERE, ".."), "backend/terminal/tests/fixtures/detect/bin");
const ARTIFACTS = process.env.ZK_E2E_ARTIFACTS || path.join(path.dirname(APP ?? "."), "..", "e2e-artifacts");
const ASK_LINES = ["잠깐, 물어볼 게 있어.", "이거 하나만 정해 줄래?"];

// The three tabs: the stand-in's session and status, what its transcript
// holds, and the state and status words its Dot shows.
const TABS = [
  { sid: "5b0c1a2e-1111-4aaa-8bbb-000000000001", status: "busy", said: "빌드 고쳐 줘", state: "work", words: "일하는 중" },
  { sid: "5b0c1a2e-2222-4aaa-8bbb-000000000002", status: "waiting", said: "배포 대상 골라 줘", state: "ask", words: "질문 대기" },
  { sid: "5b0c1a2e-3333-4aaa-8bbb-000000000003", status: "idle", said: "문서 정리 끝났어", state: "rest", words: "쉬는 중" },
];

/** MPEG-1 layer III at 44.1 kHz, mono, `seconds` long: frames of silence a decoder plays like any other. */
function silentMp3(seconds) {
  const frame = Buffer.alloc(417);
  frame.set([0xff, 0xfb, 0x90, 0xc4]);
  return Buffer.concat(Array.from({ length: Math.ceil((seconds * 44100) / 1152) }, () => frame));
}

/** A loopback stand-in of the text-to-speech service: the allowance reading and the synthesis, each request noted. */
async function startTtsFake(audio) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method, path: req.url, key: req.headers["xi-api-key"], body });
      if (req.method === "GET" && req.url === "/v1/user/subscription") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ character_limit: 100000, character_count: 0 }));
      } else if (req.method === "POST" && req.url.startsWith("/v1/text-to-speech/")) {
        res.writeHead(200, { "content-type": "audio/mpeg" });
        res.end(audio);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

/** A pulseaudio server of the run's own with one null sink, on a socket under `home`. */
async function startPulse(home) {
  const runtime = path.join(home, "pulse-run");
  mkdirSync(runtime, { mode: 0o700 });
  const socket = path.join(home, "pulse.sock");
  const daemon = spawn(
    "pulseaudio",
    ["--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--load=module-null-sink sink_name=zk", `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env: { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime }, stdio: "ignore" },
  );
  const server = `unix:${socket}`;
  const pactl = (...args) => execFileSync("pactl", args, { env: { ...process.env, PULSE_SERVER: server }, stdio: ["ignore", "pipe", "ignore"] }).toString();
  await waitFor(
    () => {
      try {
        return pactl("list", "short", "sinks").includes("zk");
      } catch {
        return false;
      }
    },
    { what: "the pulseaudio null sink" },
  );
  return { server, pactl, stop: () => daemon.kill("SIGKILL") };
}

describe("the Dots view as a person uses it", () => {
  let home, project, screen, app, driver, wid, me, tts, pulse;
  const panels = [];

  const exec = (fn, ...args) => driver.exec(fn, ...args);
  // A screenshot once the figures' pictures are decoded and drawn.
  const shot = async (name) => {
    await driver.execAsync((done) => {
      const hrefs = [...new Set([...document.querySelectorAll("svg image")].map((i) => i.getAttribute("href")))];
      Promise.all(hrefs.map((h) => Object.assign(new Image(), { src: h }).decode().catch(() => {}))).then(() =>
        requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300))),
      );
    });
    mkdirSync(ARTIFACTS, { recursive: true });
    return me.shot(path.join(ARTIFACTS, `dots-${name}.png`));
  };
  const row = (id) => `.dot-row[data-panel-id="${id}"]`;
  const rowOf = (id) =>
    exec(
      (sel) => {
        const r = document.querySelector(sel);
        return r ? { state: r.getAttribute("data-state"), status: r.querySelector(".dot-status")?.textContent ?? "", face: r.querySelector(".dot-row-face .dot-avatar")?.innerHTML ?? "" } : null;
      },
      row(id),
    );
  const identityOf = (id) => exec((id) => JSON.parse(localStorage.getItem(`zeb-dots-identity:${id}`) ?? "null"), id);

  /** The header's Dots view, in the list. */
  async function openDotsList() {
    await waitFor(
      async () => {
        if (!(await exec(() => document.querySelector('[data-testid="dots-overlay"]') !== null))) await me.click('[data-testid="dots-view"]');
        return waitFor(() => exec(() => document.querySelector(".dots-panel") !== null), { what: "the Dots panel", timeout: 10000 }).catch(() => false);
      },
      { what: "the Dots view open", timeout: 60000 },
    );
    if ((await exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view"))) !== "list") await me.click(".dot-office-bar button", "목록 보기");
    await waitFor(() => exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "list"), { what: "the list view" });
  }

  /** Every tab's Dot in its state with its words. */
  const statesShown = () =>
    waitFor(
      async () => {
        for (const [i, tab] of TABS.entries()) {
          const r = await rowOf(panels[i]);
          if (!r || r.state !== tab.state || !r.status.startsWith(tab.words)) return false;
        }
        return true;
      },
      { what: "the three Dots in their states", timeout: 90000 },
    ).catch(async (e) => {
      throw new Error(`${e.message}:\n${(await Promise.all(panels.map(describeTab))).join("\n")}`);
    });

  /** A tab as the panel and the back end see it, for the message of a failure. */
  async function describeTab(id) {
    const r = await rowOf(id);
    const agent = await driver.invoke("term_foreground", { id: `term:${id}` });
    const rows = ((await exec(terminalRowsInPage, id)) ?? []).filter((l) => l.trim() !== "").slice(-4);
    return `${id}: ${r ? `${r.state} "${r.status}"` : "no row"}; agent ${JSON.stringify(agent)}; screen ${JSON.stringify(rows)}`;
  }

  before(async () => {
    home = tempHome();
    project = path.join(home, "proj");
    mkdirSync(project);
    // Each session's transcript, where the stand-in's folder puts it.
    const transcripts = path.join(home, ".claude/projects", project.replace(/[^A-Za-z0-9]/g, "-"));
    mkdirSync(transcripts, { recursive: true });
    for (const tab of TABS) {
      const line = { type: "user", uuid: `u-${tab.sid}`, timestamp: "2026-12-13T09:00:00.000Z", sessionId: tab.sid, cwd: project, message: { role: "user", content: tab.said } };
      writeFileSync(path.join(transcripts, `${tab.sid}.jsonl`), `${JSON.stringify(line)}\n`);
    }
    // The speech key in the keychain's file store.
    const credentials = path.join(home, ".zeb-korvane/credentials");
    mkdirSync(credentials, { recursive: true });
    writeFileSync(path.join(credentials, "elevenlabs-api@zebworks"), "fixture-tts-key\n");
    chmodSync(path.join(credentials, "elevenlabs-api@zebworks"), 0o600);

    tts = await startTtsFake(silentMp3(4));
    pulse = await startPulse(home);
    screen = await startScreen(home);
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      env: { SHELL: fixtureShell(home, [`export PATH="${FIXTURE_BIN}:$PATH"`, `cd "${project}"`]), ZK_TEST_TTS_ORIGIN: tts.origin, PULSE_SERVER: pulse.server },
    }));
    me = hands(screen.display, driver, wid);
  });

  after(async () => {
    await closeWalk({ driver, app, screen });
    pulse?.stop();
    await tts?.close();
    if (home) {
      await waitFor(() => processesIn(home).length === 0, { what: "the tabs' programs to end" }).catch(() => {});
      cleanup(home);
    }
  });

  test("three tabs show as Dots busy, asking and resting, with the same faces after a reload", async () => {
    for (const tab of TABS) {
      const id = await openTerminalAndRun(driver, me, `claude ${tab.sid} ${tab.status}`, `claude fixture: ${tab.status}`);
      panels.push(id);
    }

    await openDotsList();
    await statesShown();
    const counts = await exec(() => document.querySelector(".dot-counts")?.textContent);
    assert.equal(counts, "일하는 중 1 · 질문 대기 1 · 차례 대기 0");
    await shot("list");
    const faces = await Promise.all(panels.map(async (id) => (await rowOf(id)).face));
    assert.ok(faces.every((f) => f.startsWith("<svg")), "every Dot has its figure");

    // The asking Dot's conversation is its own transcript.
    await me.click(`${row(panels[1])} .dot-row-main`);
    await waitFor(() => exec((sel) => document.querySelector(sel)?.getAttribute("aria-current") === "true", `${row(panels[1])} .dot-row-main`), { what: "the asking Dot selected" });
    await waitFor(() => exec((said) => [...document.querySelectorAll(".dot-chat .dot-entry")].some((e) => e.textContent.includes(said)), TABS[1].said), {
      what: "the asking Dot's conversation",
      timeout: 60000,
    });
    assert.equal(await exec((said) => document.querySelector(".dot-chat")?.textContent.includes(said), TABS[0].said), false);

    await reloadPage(driver);
    await waitFor(() => exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace again", timeout: 60000 });
    await openDotsList();
    await statesShown();
    assert.deepEqual(await Promise.all(panels.map(async (id) => (await rowOf(id)).face)), faces);
  });

  test("the profile sheet's tabs; a look changed is undone from the notice, and a look kept survives a reload", async () => {
    const id = panels[0];
    await me.click(`${row(id)} .dot-row-main`);
    await waitFor(() => exec((sel) => document.querySelector(sel)?.getAttribute("aria-current") === "true", `${row(id)} .dot-row-main`), { what: "the busy Dot selected" });
    await me.click(".dot-chat .dot-head");
    await waitFor(() => exec(() => document.querySelector(".dot-sheet") !== null), { what: "the profile sheet" });
    await waitFor(() => exec(() => document.querySelector(".dot-sheet .dot-wallet-card") !== null), { what: "the wallet card" });
    await waitFor(() => exec(() => document.querySelector(".dot-sheet select") !== null), { what: "the voice picker" });
    await shot("profile-now");
    await me.click(".dot-sheet [role=tab]", "끝남");
    await waitFor(() => exec(() => document.querySelector('.dot-sheet [role=tab][aria-selected="true"]')?.textContent === "끝남"), { what: "the done tab" });
    await shot("profile-done");
    await me.click(".dot-sheet [role=tab]", "모습");
    await waitFor(() => exec(() => document.querySelector(".dot-sheet .dot-look") !== null), { what: "the look tab" });
    await shot("profile-look");

    const face = (await rowOf(id)).face;
    const colourBefore = (await identityOf(id))?.color ?? null;
    const pick = () => exec(() => document.querySelector('.dot-swatches button[aria-pressed="false"]')?.getAttribute("aria-label"));
    const first = await pick();
    await me.click(".dot-swatches button", first);
    const colour = first.replace(/^색 /, "");
    await waitFor(async () => (await identityOf(id))?.color === colour && (await rowOf(id)).face !== face, { what: "the new colour on the Dot" });
    await waitFor(() => exec(() => document.querySelector('[data-testid="undo-toast"]')?.textContent.includes("동료 모습을 저장했습니다")), { what: "the undo notice" });
    await me.click('[data-testid="undo-toast"] button', "되돌리기");
    await waitFor(async () => (await rowOf(id)).face === face, { what: "the old face back" });
    if (colourBefore !== null) assert.equal((await identityOf(id)).color, colourBefore);

    const kept = await pick();
    await me.click(".dot-swatches button", kept);
    await waitFor(async () => (await identityOf(id))?.color === kept.replace(/^색 /, ""), { what: "the kept colour stored" });
    const keptFace = await waitFor(async () => {
      const f = (await rowOf(id)).face;
      return f !== face && f;
    }, { what: "the kept colour on the Dot" });
    await me.click(".dot-sheet header button", "프로필 닫기");
    await waitFor(() => exec(() => document.querySelector(".dot-sheet") === null), { what: "the sheet closed" });

    await reloadPage(driver);
    await waitFor(() => exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace again", timeout: 60000 });
    await openDotsList();
    await statesShown();
    assert.equal((await rowOf(id)).face, keptFace);
  });

  test("a Dot that turns to asking says so once through the speech service and the page plays it", async () => {
    await statesShown();
    // Nothing is said for a question that was waiting before the page knew the agent (after the reloads).
    assert.equal(tts.requests.length, 0, "nothing was said before a Dot changed");

    // The busy stand-in's session record turns to waiting, as the CLI writes it when it asks.
    const sessions = path.join(home, ".claude/sessions");
    const file = readdirSync(sessions)
      .map((f) => path.join(sessions, f))
      .find((f) => f.endsWith(".json") && JSON.parse(readFileSync(f, "utf8")).sessionId === TABS[0].sid);
    assert.ok(file, "the busy stand-in's session record");
    const now = Date.now();
    writeFileSync(`${file}.tmp`, JSON.stringify({ ...JSON.parse(readFileSync(file, "utf8")), status: "waiting", updatedAt: now, statusUpdatedAt: now }));
    renameSync(`${file}.tmp`, file);

    const id = panels[0];
    await waitFor(async () => (await rowOf(id))?.state === "ask", { what: "the Dot asking", timeout: 60000 });
    await waitFor(() => exec((sel) => document.querySelector(`${sel} .dot-speaking`) !== null, row(id)), { what: "the speaking mark", timeout: 60000 }).catch(async (e) => {
      throw new Error(`${e.message}; the service saw ${JSON.stringify(tts.requests.map((r) => `${r.method} ${r.path}`))}`);
    });
    // The sound reaches the null sink while the mark shows.
    assert.match(pulse.pactl("list", "short", "sink-inputs"), /\S/);

    const spoken = tts.requests.filter((r) => r.method === "POST");
    assert.equal(spoken.length, 1);
    assert.equal(spoken[0].key, "fixture-tts-key");
    assert.ok(ASK_LINES.includes(JSON.parse(spoken[0].body).text), spoken[0].body);
    assert.equal(JSON.parse(spoken[0].body).language_code, "ko");
    await waitFor(() => exec(() => document.querySelector(".dot-speaking") === null), { what: "the line played out", timeout: 60000 });
  });

  test("the office opens a Dot's drawer from its menu", async () => {
    await me.click(".dot-list-head button", "오피스");
    await waitFor(() => exec(() => document.querySelector(".dots-panel")?.getAttribute("data-view") === "office"), { what: "the office view" });
    const id = panels[2];
    await waitFor(() => exec(() => document.querySelector(".dot-office") !== null), { what: "the office", timeout: 60000 });
    // The office shows one floor at a time here: its floor buttons are tried until the Dot shows.
    const tried = new Set();
    await waitFor(
      async () => {
        if (await exec((id) => document.querySelector(`[data-member="${id}"]`) !== null, id)) return true;
        const floors = await exec(() => [...document.querySelectorAll("[data-floor-button]")].map((b) => [b.getAttribute("data-floor-button"), b.getAttribute("aria-pressed") === "true"]));
        for (const [floor, shown] of floors) if (shown) tried.add(floor);
        const next = floors.map(([floor]) => floor).find((floor) => !tried.has(floor)) ?? floors[0]?.[0];
        if (next !== undefined) {
          tried.add(next);
          await me.click(`[data-floor-button="${next}"]`);
        }
        if (floors.every(([floor]) => tried.has(floor))) tried.clear();
        return false;
      },
      { what: "the resting Dot's floor", timeout: 90000, interval: 1000 },
    );
    await shot("office");
    // The Dots walk about the office: a press that found no one is given again.
    // The menu closes by itself when any Dot's state or work changes (the
    // other two tabs' agents run on): then it is opened again, as a person would.
    const openMenu = () =>
      waitFor(
        async () => {
          const at = await me.centreOf(`[data-member="${id}"]`, null, 30000).catch(async (e) => {
            throw new Error(`${e.message}; the office shows ${JSON.stringify(await exec(() => [...document.querySelectorAll("[data-member]")].map((m) => [m.getAttribute("data-member"), JSON.stringify(m.getBoundingClientRect())])))}`);
          });
          await me.clickAt(at);
          return waitFor(() => exec(() => document.querySelector('[role="menu"]') !== null), { what: "the Dot's menu", timeout: 5000 }).catch(() => false);
        },
        { what: "the resting Dot's menu", timeout: 90000 },
      );
    await waitFor(
      async () => {
        if (await exec(() => document.querySelector(".dot-drawer") !== null)) return true;
        if (!(await exec(() => document.querySelector('[role="menu"] [data-item="chat"]') !== null))) await openMenu();
        const at = await me.centreOf('[role="menu"] [data-item="chat"]', null, 5000).catch(() => null);
        if (!at) return false;
        await me.clickAt(at);
        return waitFor(() => exec(() => document.querySelector(".dot-drawer") !== null), { what: "the drawer", timeout: 30000 }).catch(() => false);
      },
      { what: "the drawer", timeout: 180000 },
    );
    await waitFor(() => exec((said) => document.querySelector(".dot-drawer")?.textContent.includes(said), TABS[2].said), { what: "the resting Dot's conversation in the drawer", timeout: 60000 });
    // The tabs' shells run on from before the reloads: no notice says they did not start.
    assert.equal(await exec(() => document.querySelector(".dot-drawer .dot-feedback")?.textContent ?? null), null);
    await shot("drawer");
    await me.click(".dot-drawer-bar button", "대화 닫기");
    await waitFor(() => exec(() => document.querySelector(".dot-drawer") === null), { what: "the drawer closed" });
  });

  test("the avatar grid of the test page shows every shape and state", async () => {
    await driver.navigate("zk://localhost/dots-test");
    await waitFor(() => exec(() => document.querySelector('[data-testid="dots-test"]') !== null), { what: "the avatar grid", timeout: 60000 });
    const cells = await exec(() => [...document.querySelectorAll('[data-testid="dots-test"] [data-shape] svg')].length);
    assert.equal(cells, 6 * 6 * 4);
    await shot("avatars");
    assert.ok(existsSync(path.join(ARTIFACTS, "dots-avatars.png")));
  });
});
