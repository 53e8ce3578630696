// The product build's desktop executable (ZK_PRODUCT_APP, set by
// tools/run-tests.sh): it has no test-only commands and the environment
// cannot move the hosted service. Skipped when no product build is given.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { Driver, cleanup, freePort, startApp, tempHome, waitFor } from "./lib.mjs";

const PRODUCT = process.env.ZK_PRODUCT_APP;

describe("product build", { skip: !PRODUCT && "no product build given (ZK_PRODUCT_APP)" }, () => {
  let home, app, driver;

  before(async () => {
    home = tempHome();
    const inspector = await freePort();
    app = await startApp({
      home,
      inspector,
      app: PRODUCT,
      env: {
        ZK_TEST_SERVICE_ORIGIN: "https://127.0.0.1:9",
        ZK_TEST_TLS_CERT: `${home}/none.pem`,
        ZK_TEST_HOT_MANIFESTS: "https://127.0.0.1:9/hot.json",
      },
    });
    driver = await Driver.attach(inspector);
    await waitFor(async () => (await driver.exec(() => document.readyState)) === "complete", { what: "the first page" });
  });

  after(async () => {
    await driver?.close();
    app?.kill();
    cleanup(home);
  });

  test("knows no test-only command", async () => {
    for (const cmd of ["zk_test_open", "zk_test_echo", "zk_test_emit", "zk_test_hot_manifests"])
      assert.deepEqual(await driver.invoke(cmd, { url: "https://example.com/" }), { err: `Command ${cmd} not found` });
  });

  test("ignores the service and certificate overrides", async () => {
    assert.deepEqual(await driver.invoke("start_oauth", { authUrl: "https://127.0.0.1:9/login" }), {
      err: "blocked: only auth.zebkorvane.com",
    });
  });
});
