import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

/*
 * The layer check (`npm run layers`, dependency-cruiser with
 * .dependency-cruiser.cjs) on the real tree and on small planted trees: an
 * upward import, a sideways import inside a layer, a file cycle and a folder
 * without a layer each fail it.
 */

const web = process.cwd();
const config = join(web, ".dependency-cruiser.cjs");
const depcruise = join(web, "node_modules/.bin/depcruise");
const made: string[] = [];

interface Violation {
  rule: { name: string };
  from: string;
  to: string;
}

/** Runs the check in `root` (a folder holding src/); gives its violations. */
function check(root: string): Promise<Violation[]> {
  return new Promise((resolve, reject) => {
    // The command exits non-zero when it finds violations; its report is still on stdout.
    // The whole tree's report runs to megabytes: the buffer must hold all of it.
    execFile(depcruise, ["src", "--config", config, "--output-type", "json"], { cwd: root, encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }, (_error, out, err) => {
      try {
        resolve((JSON.parse(out) as { summary: { violations: Violation[] } }).summary.violations);
      } catch {
        reject(new Error(`no report from the layer check: ${err}`));
      }
    });
  });
}

function tree(files: Record<string, string>): string {
  const root = mkdtempSync(join(tmpdir(), "zk-layers-"));
  made.push(root);
  writeFileSync(join(root, "tsconfig.json"), JSON.stringify({ compilerOptions: { baseUrl: ".", paths: { "@/*": ["./src/*"] } } }));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

afterAll(() => {
  for (const root of made) rmSync(root, { recursive: true, force: true });
});

describe("front-end layer check", () => {
  it("passes on the tree", async () => {
    expect(await check(web)).toEqual([]);
  }, 120_000);

  // One planted tree holds every kind of fault, so the check runs once for them all.
  const planted = {
    // an upward import from the base to the workspace shell
    "src/tabs/planted.ts": 'import { a } from "@/workspace/shell";\nexport const b = a;\n',
    "src/workspace/shell.ts": "export const a = 1;\n",
    // an upward import between features (terminal to automation)
    "src/terminal/panel.ts": 'import { a } from "../automation/run";\nexport const b = a;\n',
    "src/automation/run.ts": "export const a = 1;\n",
    // a sideways import inside the base
    "src/bridge/invoke.ts": 'import { a } from "@/i18n/lang";\nexport const b = a;\n',
    "src/i18n/lang.ts": "export const a = 1;\n",
    // a file cycle inside one folder
    "src/control/linking.ts": 'import { b } from "./performer";\nexport const a = () => b;\n',
    "src/control/performer.ts": 'import { a } from "./linking";\nexport const b = () => a;\n',
    // a folder without a layer
    "src/stray/x.ts": 'import { c } from "@/tabs/ids";\nexport const d = c;\n',
    "src/tabs/ids.ts": "export const c = 1;\n",
  };

  it("fails on each planted fault", async () => {
    const found = (await check(tree(planted))).map((v) => [v.rule.name, v.from, v.to]);
    expect(found).toEqual(
      expect.arrayContaining([
        ["upward-from-tabs-session-test", "src/tabs/planted.ts", "src/workspace/shell.ts"],
        ["upward-from-terminal", "src/terminal/panel.ts", "src/automation/run.ts"],
        ["sideways-from-bridge", "src/bridge/invoke.ts", "src/i18n/lang.ts"],
        ["no-cycle", "src/control/linking.ts", "src/control/performer.ts"],
        ["known-folder", "src/stray/x.ts", "src/tabs/ids.ts"],
      ]),
    );
  }, 120_000);

  it("lets a folder import a lower layer and a test file reach higher ones", async () => {
    const found = await check(
      tree({
        "src/workspace/shell.ts": 'import { a } from "@/terminal/panel";\nexport const b = a;\n',
        "src/terminal/panel.ts": 'import { c } from "@/tabs/ids";\nexport const a = c;\n',
        "src/tabs/ids.ts": "export const c = 1;\n",
        "src/tabs/ids.test.ts": 'import { b } from "@/workspace/shell";\nexport const d = b;\n',
      }),
    );
    expect(found).toEqual([]);
  }, 120_000);
});
