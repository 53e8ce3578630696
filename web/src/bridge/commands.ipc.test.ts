import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

/*
 * The page's command list against the back end's own rows: the test build's
 * harness answers zk_test_command_table with every declared command and the
 * argument keys its body can read (the edge hands a body nothing else), and
 * every command of `Commands` must be there with the same keys, optional
 * where the row is optional and of a type the row reads. The list is read
 * with the TypeScript parser, so what is checked is the declaration the page
 * compiles against. ZK_IPC names the harness, as for the answer tests.
 */

// Tests run from web/.
const repo = resolve(process.cwd(), "..");
const IPC = process.env.ZK_IPC ?? join(repo, "build-test/bin/zebk-ipc");

interface Member {
  key: string;
  optional: boolean;
  /** The member's type as written, without `| null`. */
  type: string;
}
interface Row {
  name: string;
  args: { key: string; type: string; optional: boolean }[];
}

/** name -> argument members (null: any object), from the `Commands` interface of `text`. */
function pageCommands(text: string): Map<string, Member[] | null> {
  const file = ts.createSourceFile("commands.ts", text, ts.ScriptTarget.Latest, true);
  const list = file.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === "Commands");
  if (!list) throw new Error("no Commands interface");
  const out = new Map<string, Member[] | null>();
  for (const entry of list.members) {
    if (!ts.isPropertySignature(entry) || !entry.type || !ts.isTypeLiteralNode(entry.type)) throw new Error(`odd entry: ${entry.getText()}`);
    const name = (entry.name as ts.Identifier | ts.StringLiteral).text;
    const args = entry.type.members.find((m) => (m.name as ts.Identifier | undefined)?.text === "args");
    const type = args && ts.isPropertySignature(args) ? args.type : undefined;
    if (type && ts.isTypeLiteralNode(type)) {
      out.set(
        name,
        type.members.map((m) => {
          if (!ts.isPropertySignature(m) || !m.type) throw new Error(`${name}: odd member ${m.getText()}`);
          const written = ts.isUnionTypeNode(m.type) ? m.type.types.filter((t) => t.getText() !== "null").map((t) => t.getText()).join(" | ") : m.type.getText();
          return { key: (m.name as ts.Identifier | ts.StringLiteral).text, optional: !!m.questionToken, type: written };
        }),
      );
    } else if (type?.getText() === "NoArgs") out.set(name, []);
    else if (type?.getText() === "Record<string, unknown>") out.set(name, null);
    else throw new Error(`${name}: args are neither an object type nor NoArgs`);
  }
  return out;
}

/** Which row types a member's written type may stand for. */
const READS: Record<string, string[]> = {
  string: ["string", "custom", "any"],
  number: ["u8", "u16", "u32", "u64", "i32", "i64", "f64", "any"],
  boolean: ["bool", "any"],
  "string[]": ["string list", "any"],
  unknown: ["any", "object", "custom", "channel"],
};

/** What is wrong between the page's members and the back end's row, one line each. */
function differences(name: string, members: Member[], row: Row): string[] {
  const out: string[] = [];
  for (const m of members) {
    const arg = row.args.find((a) => a.key === m.key);
    if (!arg) out.push(`${name}: the page sends ${m.key}, which the back end does not read (it reads ${row.args.map((a) => a.key).join(", ") || "nothing"})`);
    else {
      if (m.optional && !arg.optional) out.push(`${name}: ${m.key} may be left out on the page, but the back end requires it`);
      if (!(READS[m.type] ?? []).includes(arg.type)) out.push(`${name}: ${m.key} is ${m.type} on the page, the back end reads ${arg.type}`);
    }
  }
  for (const arg of row.args)
    if (!arg.optional && !members.some((m) => m.key === arg.key)) out.push(`${name}: the back end requires ${arg.key}, which the page never sends`);
  return out;
}

// Commands the table cannot show: the host's plugin commands take no argument
// rows, and the desktop executable's own test commands are not in the harness
// (the end-to-end tests call them).
const OUTSIDE_TABLE = (name: string) => name.startsWith("plugin:") || name === "zk_test_echo" || name === "zk_test_service_origin";

function backEndRows(): Map<string, Row> {
  const home = mkdtempSync("/tmp/zk.");
  try {
    const run = spawnSync(IPC, [], {
      input: `${JSON.stringify({ id: 1, cmd: "zk_test_command_table", args: {} })}\n`,
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, ".local/share"), XDG_CONFIG_HOME: join(home, ".config") },
      encoding: "utf8",
      timeout: 60_000,
    });
    const line = run.stdout.split("\n").find((l) => l.startsWith('{"id":1,'));
    if (!line) throw new Error(`no answer from ${IPC}: ${run.stderr}`);
    const reply = JSON.parse(line) as { ok?: Row[]; err?: string };
    if (!reply.ok) throw new Error(`zk_test_command_table failed: ${reply.err}`);
    return new Map(reply.ok.map((r) => [r.name, r]));
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const haveHarness = existsSync(IPC);

describe("the page's command list against the back end's rows", () => {
  const source = readFileSync(join(process.cwd(), "src/bridge/commands.ts"), "utf8");
  const listed = pageCommands(source);
  const rows = haveHarness ? backEndRows() : new Map<string, Row>();

  it("finds the harness (build the test build, or name it in ZK_IPC)", () => {
    expect(haveHarness, `${IPC} is not built`).toBe(true);
  });

  it("reads the whole list", () => {
    expect(listed.size).toBeGreaterThan(120);
    expect(listed.get("term_open")).toEqual([
      { key: "id", optional: false, type: "string" },
      { key: "cwd", optional: true, type: "string" },
      { key: "cols", optional: false, type: "number" },
      { key: "rows", optional: false, type: "number" },
      { key: "restore", optional: true, type: "boolean" },
      { key: "claudeConfigDir", optional: true, type: "string" },
    ]);
    expect(listed.get("hot_status")).toEqual([]);
  });

  it.each([...listed].filter(([name]) => !OUTSIDE_TABLE(name)))("%s has the back end's argument keys", (name, members) => {
    const row = rows.get(name);
    expect(row, `the back end declares no command ${name}`).toBeDefined();
    expect(members, `${name}: the page's arguments are not an object type`).not.toBeNull();
    expect(differences(name, members!, row!)).toEqual([]);
  });

  // The list with one fault planted: the check names it.
  it.each([
    ["a misspelt member", "claudeConfigDir?: string | null }; answer: Answer<\"term_open\">", "claudeConfDir?: string | null }; answer: Answer<\"term_open\">", "term_open", "the page sends claudeConfDir"],
    ["a required member left out", "{ args: { id: string; seq: number }", "{ args: { id: string }", "term_ack", "the back end requires seq"],
    ["a required member made optional", "dot_voice_set: { args: { panelId: string;", "dot_voice_set: { args: { panelId?: string;", "dot_voice_set", "panelId may be left out"],
    ["a member of another type", "dot_profiles: { args: { ids: string[] }", "dot_profiles: { args: { ids: string }", "dot_profiles", "ids is string on the page, the back end reads string list"],
  ])("catches %s", (_, from, to, name, reason) => {
    expect(source).toContain(from);
    const planted = pageCommands(source.replace(from, to));
    expect(differences(name, planted.get(name)!, rows.get(name)!).join("\n")).toContain(reason);
  });
});
