// The spend page of the settings as a person meets it: the app on its own X
// screen with a window manager and real pointer and key events (xdotool at a
// control's centre), its spend tracker pointed at a loopback stand-in of the
// providers' admin interfaces, fixture keys in the keychain's file store and
// a keyring on a session bus of the test's own for the command the page
// shows. WebDriver only reads the page and seeds the sign-in.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { APP, cleanup, endProcessesOf, fixtureShell, tempHome, waitFor } from "./lib.mjs";
import { hands, startScreen, startSignedIn } from "./person.mjs";
import { startProviderFake } from "./provider_fake.mjs";

const ARTIFACTS = process.env.ZK_E2E_ARTIFACTS || path.join(path.dirname(APP ?? "."), "..", "e2e-artifacts");

/** A session bus of this run only, so the keyring on it is this run's. */
async function startBus(env) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env, stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: bus.stdout });
    lines.once("line", (line) => resolve(line.trim()));
    bus.once("exit", () => reject(new Error("dbus-daemon ended")));
  });
  return { address, stop: () => bus.kill("SIGKILL") };
}

describe("the spend page as a person uses it", () => {
  let home, screen, app, driver, wid, bus, fake, keyringEnv;
  // A person's hands on the window: keys through xdotool, clicks at a control's centre.
  let h;
  const exec = (fn, ...args) => driver.exec(fn, ...args);
  const click = (selector, text = null) => h.click(selector, text);
  const textOf = (selector) => exec((sel) => document.querySelector(sel)?.textContent ?? null, selector);
  const shot = (name) => {
    mkdirSync(ARTIFACTS, { recursive: true });
    return h.shot(path.join(ARTIFACTS, `apicost-${name}.png`));
  };

  const dialogOpen = () => exec(() => document.querySelector('[data-testid="settings-dialog"]') !== null);

  async function openSpendPage() {
    // The header may still be settling after the sign-in: a press that
    // landed on a control being replaced is pressed again.
    for (let attempt = 0; !(await dialogOpen()); attempt += 1) {
      if (attempt === 5) throw new Error("the settings dialog did not open");
      await click(".zk-ws-header button", "설정");
      await waitFor(dialogOpen, { what: "the settings dialog", timeout: 10000 }).catch(() => null);
    }
    await click("[data-section-id]", "API 키·요금");
    await waitFor(async () => (await exec(() => document.querySelector('[data-testid="apicost-page"]') !== null)), { what: "the spend page" });
  }

  /** Presses refresh until `check` holds; a forced refresh asks the providers once their data is 30 s old. */
  async function refreshUntil(check, what) {
    const end = Date.now() + 150_000;
    for (;;) {
      if (await check()) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await click('[data-testid="apicost-refresh"]');
      await waitFor(check, { timeout: 10_000, what }).catch(() => null);
    }
  }

  before(async () => {
    home = tempHome();
    const dot = path.join(home, ".zeb-korvane");
    // The Anthropic admin key in the keychain's file store, under the organisation account.
    mkdirSync(path.join(dot, "credentials"), { recursive: true });
    // Keys in the keychain's file store: the Anthropic admin key under the
    // organisation account, a service key the providers' stand-in accepts and
    // one whose provider answers with an error.
    const keys = {
      "anthropic-admin@zebworks": "sk-fixture-anthropic-admin\n",
      "anthropic-api@shop": "fixture-anthropic-service-key",
      "meshy-api@art": "fixture-meshy-key",
    };
    for (const [name, secret] of Object.entries(keys)) {
      writeFileSync(path.join(dot, "credentials", name), secret);
      chmodSync(path.join(dot, "credentials", name), 0o600);
    }
    // One API credit worker.
    mkdirSync(path.join(dot, "api-worker-fixture"), { recursive: true });
    writeFileSync(path.join(dot, "api-worker-fixture", "credit.json"), JSON.stringify({ org: "Fixture Org", monthly_usd: 100, renew_day: 5 }));

    const runtime = path.join(home, "run");
    mkdirSync(runtime, { mode: 0o700 });
    const base = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(home, ".local/share"), XDG_CONFIG_HOME: path.join(home, ".config") };
    bus = await startBus(base);
    keyringEnv = { ...base, DBUS_SESSION_BUS_ADDRESS: bus.address };
    // An unlocked login keyring on this bus, as a desktop session has one.
    execFileSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env: keyringEnv, input: "fixture-login", stdio: ["pipe", "ignore", "ignore"] });

    mkdirSync(path.join(home, "srv"));
    fake = await startProviderFake(path.join(home, "srv"));

    screen = await startScreen(home);
    ({ app, driver, wid } = await startSignedIn({
      home,
      display: screen.display,
      env: {
        SHELL: fixtureShell(home),
        XDG_RUNTIME_DIR: runtime,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        ZK_TEST_ANTHROPIC_ORIGIN: fake.origin,
        ZK_TEST_OPENAI_ORIGIN: fake.origin,
        ZK_TEST_PROVIDER_CA: fake.ca,
        // A path the stand-in does not serve: the check reports its status.
        ZK_TEST_MESHY_ORIGIN: fake.origin,
      },
    }));
    h = hands(screen.display, driver, wid);
    await waitFor(() => exec(() => document.querySelector(".zk-ws-header") !== null), { what: "the signed-in workspace", timeout: 40000 });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    await app?.exited;
    screen?.stop();
    await fake?.close();
    // The keyring daemon leaves our process group: ended here by its pid.
    if (home) await endProcessesOf(home);
    bus?.stop();
    if (home) cleanup(home);
  });

  test("the cost tab lists the fake organisation's services, credit and unassigned scopes", async () => {
    await openSpendPage();
    await waitFor(async () => (await textOf('[data-testid="apicost-total-shop"]')) === "$42.50", { what: "the shop service's month", timeout: 90000 });
    // This month over every scope: the shop and the unassigned workspace.
    assert.match(await textOf('[data-testid="apicost-tile-month"]'), /\$49\.75/);
    assert.match(await textOf('[data-testid="apicost-unassigned"]'), /Anthropic · Misc Lab\s*\$7\.25/);
    assert.match(await textOf('[data-testid="apicost-service-shop"]'), /연결 안 됨/);
    assert.match(await textOf('[data-testid="apicost-admin-missing"]'), /^OpenAI 관리자 키가/);
    assert.equal(
      await textOf('[data-testid="apicost-connect-openai"] code'),
      "secret-tool store --label=openai-admin service openai-admin account zebworks",
    );
    await waitFor(async () => /Fixture Org/.test((await textOf('[data-testid="apicredit"]')) ?? ""), { what: "the credit section" });
    assert.match(await textOf('[data-testid="apicredit-api-worker-fixture"]'), /월 \$100 · 매달 5일 갱신 · api-worker-fixture/);
    shot("cost");
  });

  test("turning a key off asks first, then shows it off, and the provider got the switch", async () => {
    await click('[data-testid="apicost-service-shop"] button', "shop");
    await click('[data-testid="cost-key-switch-apikey_shop_prod"]', "끄기");
    await waitFor(() => exec(() => document.querySelector('[data-testid="key-switch-confirm"]') !== null), { what: "the confirmation" });
    assert.match(await textOf('[data-testid="key-switch-confirm"]'), /shop · shop-prod · 이번 달 \$42\.50\./);
    assert.equal(fake.requests.filter((r) => r.method === "POST").length, 0, "only asked so far");
    await click('[data-testid="key-switch-confirm-confirm"]');
    await waitFor(async () => (await textOf('[data-testid="cost-key-status-apikey_shop_prod"]')) === "꺼짐", { what: "the key shown off", timeout: 60000 });
    assert.equal(await exec(() => document.querySelector('[data-testid="key-switch-confirm"]') === null), true);
    const posts = fake.requests.filter((r) => r.method === "POST");
    assert.deepEqual(
      posts.map((r) => [r.path, JSON.parse(r.body)]),
      [["/v1/organizations/api_keys/apikey_shop_prod", { status: "inactive" }]],
    );
    assert.ok(posts[0].auth);
  });

  test("saving a budget writes the spend settings", async () => {
    const file = path.join(home, ".local/share/com.zeb-works.korvane/api-cost.json");
    await click('[data-testid="apicost-budget-input"]');
    h.key("ctrl+a");
    h.type("80");
    await click('[data-testid="apicost-save"]');
    await waitFor(() => existsSync(file) && JSON.parse(readFileSync(file, "utf8")).services?.shop?.monthlyBudgetUsd === 80, {
      what: "the budget in api-cost.json",
      timeout: 30000,
    });
    assert.deepEqual(JSON.parse(readFileSync(file, "utf8")).services.shop, { monthlyBudgetUsd: 80, notify: true, autoDisable: false });
    await waitFor(async () => (await textOf('[data-testid="apicost-budget-shop"]')) === "예산 $80.00 중 53%", { what: "the budget shown" });
  });

  const rowText = (id, part) => textOf(`[data-testid="apikeys-row-${id}"] [data-testid="apikeys-${part}"]`);

  test("the keys tab lists the fixture keys with their states and the command for the missing admin key", async () => {
    await click('[data-testid="apicost-tab-keys"]');
    await waitFor(async () => (await rowText("anthropic-api/shop", "detail")) === "키 정상", { what: "the checked service key", timeout: 90000 });
    assert.match(await rowText("anthropic-api/shop", "state"), /정상/);
    assert.match(await rowText("meshy-api/art", "state"), /오류/);
    assert.equal(await rowText("meshy-api/art", "detail"), "HTTP 404");
    // The admin key reports spend tracking's word and this month's spend.
    assert.equal(await rowText("anthropic-admin/zebworks", "detail"), "조회 성공");
    assert.equal(await rowText("anthropic-admin/zebworks", "remaining"), "이번 달 $49.75");
    // The OpenAI admin key is in no store yet.
    assert.match(await rowText("openai-admin/zebworks", "state"), /응답 없음/);
    assert.equal(await rowText("openai-admin/zebworks", "detail"), "키링에 없음 · 요금판 연결 안 됨");
    assert.equal(
      await textOf('[data-testid="apikeys-missing-openai"]'),
      "secret-tool store --label=openai-admin service openai-admin account zebworks",
    );
    assert.equal(await exec(() => document.querySelector('[data-testid="apikeys-missing-anthropic"]') === null), true);
    shot("keys");
  });

  test("the command the keys tab shows stores the OpenAI admin key where the listing and the spend tracker find it", async () => {
    const command = await textOf('[data-testid="apikeys-missing-openai"]');
    const [program, ...args] = command.split(" ");
    execFileSync(program, args, { env: keyringEnv, input: "sk-fixture-openai-admin\n" });
    // A forced listing reuses a view younger than 15 s.
    const end = Date.now() + 150_000;
    const gone = async () => (await rowText("openai-admin/zebworks", "detail")) !== "키링에 없음 · 요금판 연결 안 됨" && (await rowText("openai-admin/zebworks", "detail")) !== null;
    while (!(await gone())) {
      if (Date.now() > end) throw new Error("timed out waiting for the stored key in the listing");
      await click('[data-testid="apikeys-refresh"]');
      await waitFor(gone, { timeout: 10_000, what: "the next listing" }).catch(() => null);
    }
    assert.equal(await exec(() => document.querySelector('[data-testid="apikeys-missing"]') === null), true);

    await click('[data-testid="apicost-tab-cost"]');
    await waitFor(() => exec(() => document.querySelector('[data-testid="apicost-view"]') !== null), { what: "the cost tab", timeout: 60000 });
    await refreshUntil(async () => (await textOf('[data-testid="apicost-total-shop"]')) === "$55.00", "the OpenAI project's spend");
    assert.equal(await exec(() => document.querySelector('[data-testid="apicost-admin-missing"]') === null), true);
    assert.match(await textOf('[data-testid="apicost-unassigned"]'), /OpenAI · Research Team\s*\$3\.00/);
    assert.ok(fake.requests.some((r) => r.path === "/v1/organization/costs" && r.auth));
    shot("cost-connected");
  });
});
