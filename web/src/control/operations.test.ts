// The one table of workspace operations against what the page, the phone and
// the MCP script have: one body per operation where the table says it runs,
// and the generated names current.
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { BODY_NAMES, isPageOperation } from "./performer";
import { METHODS } from "./performerContext";
import { OPERATION_NAMES, PAGE_OPERATIONS, PHONE_ALIASES, PHONE_OPERATIONS } from "./operations.generated";
import { ALLOWED } from "@/remote/phoneCalls";

// The repository: vitest runs in web/.
const ROOT = resolve(dirname(resolve("package.json")), "..");
const GENERATE = resolve(ROOT, "operations/generate.py");

interface Operation {
  name: string;
  phone?: string;
  runs: string[];
  callers: string[];
}
const table = JSON.parse(readFileSync(resolve(ROOT, "operations/table.json"), "utf8")) as { operations: Operation[] };

function bodies(page: readonly string[]): { status: number | null; problems: string } {
  const run = spawnSync("python3", [GENERATE, "bodies"], { input: JSON.stringify(page), encoding: "utf8" });
  return { status: run.status, problems: run.stderr };
}

describe("the table of operations", () => {
  test("the checked-in generated files are current", () => {
    expect(() => execFileSync("python3", [GENERATE, "check"], { stdio: "pipe" })).not.toThrow();
  });

  test("every operation has its one body: the page's here, the script's in its package", () => {
    expect(bodies(BODY_NAMES)).toEqual({ status: 0, problems: "" });
    expect([...METHODS].sort()).toEqual([...BODY_NAMES].sort());
  });

  test.each([
    ["a missing body", BODY_NAMES.filter((n) => n !== "focus_tab"), "page: focus_tab has no body"],
    ["a second body on the page", [...BODY_NAMES, "list_tabs"], "page: list_tabs has 2 bodies"],
    ["a body on the page of the script's operation", [...BODY_NAMES, "codex_jobs"], "page: codex_jobs has a body here but runs on the script"],
    ["a body of no operation", [...BODY_NAMES, "list_tabz"], "page: a body for list_tabz, which the table does not declare"],
  ])("the check fails on %s", (_label, page, problem) => {
    const got = bodies(page);
    expect(got.status).toBe(1);
    expect(got.problems.trim().split("\n")).toEqual([problem]);
  });

  test("the generated names follow the table", () => {
    const ops = table.operations;
    expect(OPERATION_NAMES).toEqual(ops.map((o) => o.name));
    expect(PAGE_OPERATIONS).toEqual(ops.filter((o) => o.runs.includes("page")).map((o) => o.name));
    expect(PHONE_OPERATIONS).toEqual(ops.filter((o) => o.callers.includes("phone")).map((o) => o.name));
    expect(PHONE_ALIASES).toEqual(Object.fromEntries(ops.filter((o) => o.phone).map((o) => [o.phone, o.name])));
  });

  test("each phone name of an operation is a command the phone may send", () => {
    for (const alias of Object.keys(PHONE_ALIASES)) expect(ALLOWED).toContain(alias);
  });

  test("only the page's operations pass the performer's guard", () => {
    expect(OPERATION_NAMES.filter((n) => isPageOperation(n))).toEqual([...PAGE_OPERATIONS]);
    expect(["constructor", "toString", "__proto__", "LIST_TABS"].filter((n) => isPageOperation(n))).toEqual([]);
  });
});
