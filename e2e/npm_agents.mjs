// A home set up as a person's who has signed in to the agent CLIs from npm
// (Claude Code and Codex) and to the hosted service's daemon, and the end of
// an app that started the real daemon.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";

export const NPM = process.env.ZK_NPM_CLI_PREFIX ?? "/tmp/zk-npmcli";
/** The CLIs not installed under NPM (tools/run-tests.sh installs them). */
export const missingClis = ["claude", "codex"].filter((c) => !existsSync(path.join(NPM, "node_modules/.bin", c)));

const b64 = (o) => Buffer.from(JSON.stringify(o)).toString("base64url");
/** An unsigned token with `claims`. */
export const jwt = (claims) => `${b64({ alg: "none" })}.${b64(claims)}.sig`;

/** Writes `text` at `file` with `mode`, making its folder. */
export function put(file, text, mode = 0o644) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text, { mode });
}

/** git in `cwd`, without the machine's own settings. */
export function git(cwd, ...args) {
  execFileSync("git", args, { cwd, env: { ...process.env, GIT_CONFIG_GLOBAL: "/dev/null" }, stdio: "ignore" });
}

/**
 * The two CLIs in `home/bin`, on the login PATH (the daemon's and the set-up
 * probe's), a daemon token, a Claude sign-in with one MCP server in Claude's
 * settings, and a Codex auth.json; answers the bin folder.
 */
export function signedInNpmHome(home) {
  const bin = path.join(home, "bin");
  mkdirSync(bin);
  for (const cli of ["claude", "codex"]) symlinkSync(path.join(NPM, "node_modules/.bin", cli), path.join(bin, cli));
  put(path.join(home, ".bash_profile"), `export PATH="${bin}:$PATH"\n`);
  put(path.join(home, ".aikorvane/token"), jwt({ sub: "e2e", exp: Math.floor(Date.now() / 1000) + 3600 }), 0o600);
  put(
    path.join(home, ".claude/.credentials.json"),
    JSON.stringify({ claudeAiOauth: { accessToken: "a", refreshToken: "r", subscriptionType: "pro" } }),
    0o600,
  );
  put(
    path.join(home, ".claude.json"),
    JSON.stringify({
      oauthAccount: { emailAddress: "claude@example.com" },
      mcpServers: { "e2e-server": { command: "node", args: ["server.js"] } },
    }),
  );
  put(
    path.join(home, ".codex/auth.json"),
    JSON.stringify({ tokens: { id_token: jwt({ email: "codex@example.com" }), access_token: "a", refresh_token: "r" } }),
    0o600,
  );
  return bin;
}

/** Ends the app and the daemon it started: the app is killed, so it stops nothing itself. */
export async function stopWithDaemon(app, driver) {
  const daemon = (await driver?.invoke("get_daemon_status", {}).catch(() => null))?.ok?.pid;
  await driver?.close();
  app?.kill();
  if (daemon) {
    try {
      process.kill(daemon, "SIGTERM");
    } catch {
      // Already ended.
    }
  }
  await app?.exited;
}
