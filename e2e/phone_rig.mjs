// The app signed in to a loopback stand-in of the hosted service with its
// relay, and a phone simulator on that relay: shared by the phone walk and
// bench/phone_output.
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { startFakeService } from "./fake_service.mjs";
import { PhoneSim } from "./phone_sim.mjs";
import { Driver, cleanup, fixtureShell, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");

export function phoneToken() {
  return `${b64({ alg: "none" })}.${b64({ sub: "e2e-phone-user", email: "me@example.com", exp: Math.floor(Date.now() / 1000) + 3600 })}.sig`;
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
      cleanup(home);
    },
  };
}
