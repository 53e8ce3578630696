// The app signed in to a loopback stand-in of the hosted service with its
// relay, and a phone simulator on that relay: shared by the phone walk and
// bench/phone_output.
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { startFakeService } from "./fake_service.mjs";
import { PhoneSim } from "./phone_sim.mjs";
import { Driver, cleanup, fixtureShell, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");

// Processes this run started (the app's shells and daemon): their HOME is the run's.
function processesOf(home) {
  const out = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) out.push(Number(pid));
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

export function phoneToken() {
  return `${b64({ alg: "none" })}.${b64({ sub: "e2e-phone-user", email: "me@example.com", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
}

/** WebDriver's own click on the first element of `selector` (with that text, when given): the driver presses at its centre. */
export async function clickElement(driver, selector, text = null) {
  const found = await waitFor(
    async () => {
      const els = await driver.req("POST", `/session/${driver.session}/elements`, { using: "css selector", value: selector });
      for (const el of els) {
        const id = Object.values(el)[0];
        const shown = await driver.req("GET", `/session/${driver.session}/element/${id}/text`);
        if (text === null || shown.trim() === text) return id;
      }
      return null;
    },
    { what: `${selector} ${text ?? ""}`, timeout: 30000 },
  );
  await driver.req("POST", `/session/${driver.session}/element/${found}/click`, {});
}

export async function startPhoneRig({ app: executable } = {}) {
  const token = phoneToken();
  const home = tempHome();
  const certDir = path.join(home, "cert");
  mkdirSync(certDir);
  const service = await startFakeService({ dir: certDir, token });
  const shell = fixtureShell(home);
  const port = await freePort();
  const app = await startApp({
    home,
    inspector: port,
    app: executable,
    env: { SHELL: shell, ZK_TEST_SERVICE_ORIGIN: service.origin + "/", ZK_TEST_TLS_CERT: service.certFile },
  });
  const driver = await Driver.attach(port);
  await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the page", timeout: 40000 });
  await driver.exec((t) => {
    localStorage.setItem("zeb_korvane_token", t);
    localStorage.setItem("zeb.cliAuth.lastReady.v1", JSON.stringify({ at: Date.now(), status: { ready: true, claude: { installed: true, authenticated: true } } }));
    location.reload();
  }, token);
  await waitFor(() => driver.exec(() => document.querySelector('[data-testid="dock"]') !== null), { what: "the workspace", timeout: 40000 });
  await waitFor(() => service.relay.mac() !== null, { what: "the app's relay sign-in", timeout: 60000 });
  const phone = new PhoneSim({ origin: service.origin, token, ca: readFileSync(service.certFile) });
  await phone.connect();
  return {
    home,
    token,
    service,
    app,
    driver,
    phone,
    /** Opens a shell tab with the header's button; answers its panel id once the phone's tab list has it. */
    async newTerminal() {
      const before = new Set(((await phone.cmd("tabs")).result ?? []).map((t) => t.panelId));
      await clickElement(driver, '[data-testid="new-terminal"]');
      return waitFor(
        async () => ((await phone.cmd("tabs")).result ?? []).map((t) => t.panelId).find((id) => !before.has(id)) ?? null,
        { what: "the new tab in the phone's list", timeout: 60000, interval: 500 },
      );
    },
    /** Pairs the phone with a code made through the back end (the walk reads it from the page instead). */
    async pairByCommand() {
      const begin = await driver.invoke("remote_pair_begin", {});
      const mac = service.relay.mac();
      return phone.pair(mac.id, mac.pub, begin.ok.code);
    },
    async close() {
      phone.close();
      await driver.close();
      app.kill();
      await app.exited;
      await service.close();
      // The daemon outlives the app by design: ended here, each by its pid.
      for (const pid of processesOf(home)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
      await waitFor(() => processesOf(home).length === 0, { what: "this run's processes to end" }).catch(() => {});
      cleanup(home);
    },
  };
}
