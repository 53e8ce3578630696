import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

/*
 * The layer check (`npm run layers`, dependency-cruiser with
 * .dependency-cruiser.cjs) on the real tree and on small planted trees: an
 * import the base, a feature or the shell may not make, a file cycle and a
 * folder of no kind each fail it; a table of feature edges that is not sound
 * stops the check from running at all.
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

/** Runs the check in `root` (a folder holding src/) with `rules`; gives its violations. */
function check(root: string, rules = config): Promise<Violation[]> {
  return new Promise((resolve, reject) => {
    // The command exits non-zero when it finds violations; its report is still on stdout.
    // The whole tree's report runs to megabytes: the buffer must hold all of it.
    execFile(depcruise, ["src", "--config", rules, "--output-type", "json"], { cwd: root, encoding: "utf8", maxBuffer: 256 * 1024 * 1024 }, (_error, out, err) => {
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
    // the base importing the workspace shell
    "src/tabs/planted.ts": 'import { a } from "@/workspace/shell";\nexport const b = a;\n',
    "src/workspace/shell.ts": "export const a = 1;\n",
    // the base importing a base folder of its own step
    "src/bridge/invoke.ts": 'import { a } from "@/i18n/lang";\nexport const b = a;\n',
    "src/i18n/lang.ts": "export const a = 1;\n",
    // a feature importing a feature it declares no edge to
    "src/monitor/Cards.tsx": 'import { a } from "@/dots/scene";\nexport const b = a;\n',
    "src/dots/scene.ts": "export const a = 1;\n",
    // a declared edge taken the other way (automation may import terminal, not back)
    "src/terminal/panel.ts": 'import { a } from "../automation/run";\nexport const b = a;\n',
    "src/automation/run.ts": "export const a = 1;\n",
    // a feature importing the shell
    "src/apikeys/page.ts": 'import { a } from "@/gate/Gate";\nexport const b = a;\n',
    "src/gate/Gate.ts": "export const a = 1;\n",
    // the shell importing a shell folder above it
    "src/workspace/route.ts": 'import { a } from "@/gate/Gate";\nexport const b = a;\n',
    // a file cycle inside one folder
    "src/control/linking.ts": 'import { b } from "./performer";\nexport const a = () => b;\n',
    "src/control/performer.ts": 'import { a } from "./linking";\nexport const b = () => a;\n',
    // a folder of no kind
    "src/stray/x.ts": 'import { c } from "@/tabs/ids";\nexport const d = c;\n',
    "src/tabs/ids.ts": "export const c = 1;\n",
  };

  it("fails on each planted fault", async () => {
    const found = (await check(tree(planted))).map((v) => [v.rule.name, v.from, v.to]);
    expect(found).toEqual(
      expect.arrayContaining([
        ["base-tabs", "src/tabs/planted.ts", "src/workspace/shell.ts"],
        ["base-bridge", "src/bridge/invoke.ts", "src/i18n/lang.ts"],
        ["feature-monitor", "src/monitor/Cards.tsx", "src/dots/scene.ts"],
        ["feature-terminal", "src/terminal/panel.ts", "src/automation/run.ts"],
        ["feature-apikeys", "src/apikeys/page.ts", "src/gate/Gate.ts"],
        ["shell-workspace", "src/workspace/route.ts", "src/gate/Gate.ts"],
        ["no-cycle", "src/control/linking.ts", "src/control/performer.ts"],
        ["known-folder", "src/stray/x.ts", "src/tabs/ids.ts"],
      ]),
    );
  }, 120_000);

  it("lets each kind of folder make the imports it may, and a test file reach any folder", async () => {
    const found = await check(
      tree({
        // the shell: a feature, the base and a shell folder below
        "src/gate/Gate.ts": 'import { a } from "@/workspace/shell";\nexport const g = a;\n',
        "src/workspace/shell.ts": 'import { b } from "@/settings/dialog";\nimport { c } from "@/tabs/ids";\nexport const a = b + c;\n',
        // a feature: a declared edge and the base
        "src/settings/dialog.ts": 'import { m } from "@/monitor/panel";\nexport const b = m;\n',
        "src/monitor/panel.ts": 'import { u } from "@/ui/button";\nexport const m = u;\n',
        // the base: a base folder below
        "src/ui/button.ts": 'import { c } from "@/tabs/ids";\nexport const u = c;\n',
        "src/tabs/ids.ts": "export const c = 1;\n",
        "src/tabs/ids.test.ts": 'import { g } from "@/gate/Gate";\nimport { m } from "@/monitor/panel";\nexport const d = g + m;\n',
      }),
    );
    expect(found).toEqual([]);
  }, 120_000);

  // The feature edges as the config declares them, with one line changed.
  it.each([
    ["a cycle of declared edges", "  files: {},", '  files: { hot: "planted" },', /cycle: .*files -> hot/],
    ["an edge without a reason", "  chat: {},", '  chat: { router: " " },', /chat -> router gives no reason/],
    ["an edge to a folder that is no feature", "  chat: {},", '  chat: { workspace: "planted" },', /chat -> workspace does not name another feature/],
  ])("refuses %s", async (_case, line, planted, message) => {
    const text = readFileSync(config, "utf8");
    expect(text).toContain(line);
    const root = tree({ "src/tabs/ids.ts": "export const c = 1;\n" });
    const rules = join(root, "layers.cjs");
    writeFileSync(rules, text.replace(line, planted));
    await expect(check(root, rules)).rejects.toThrow(message);
  }, 120_000);
});
