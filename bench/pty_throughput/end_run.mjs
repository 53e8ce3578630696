import { cleanup } from "../../e2e/lib.mjs";

// Ends one run of a bench in the real window: its WebDriver session, the app
// (waiting until it is gone) and its home.
export async function endRun(driver, app, home) {
  await driver.close();
  app.kill();
  await app.exited;
  try {
    cleanup(home);
  } catch {
    // A web process that is still going away may write there a moment longer.
  }
}
