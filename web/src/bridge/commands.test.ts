import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

/*
 * The page's command list against the host's sources: every command the page
 * may call is registered by the host under that name, with every argument
 * member the page sends spelled the same in the file that registers it.
 */

// Tests run from web/.
const here = join(process.cwd(), "src/bridge");
const backend = join(here, "../../../backend");

function sources(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) sources(path, out);
    else if (/\.(cpp|h)$/.test(name) && !/_test\.cpp$/.test(name)) out.push(readFileSync(path, "utf8"));
  }
  return out;
}

/** name -> argument members, read from the list's own source text. */
function listedCommands(): Map<string, string[]> {
  const text = readFileSync(join(here, "commands.ts"), "utf8");
  const body = text.slice(text.indexOf("export interface Commands {"), text.indexOf("export type CommandName"));
  const out = new Map<string, string[]>();
  for (const m of body.matchAll(/^\s{2}"?([a-z_:|]+)"?: \{ args: (.*); answer: .* \};$/gm)) {
    const members = [...m[2].matchAll(/(\w+)\??: /g)].map((k) => k[1]);
    out.set(m[1], m[2].startsWith("{") ? members : []);
  }
  return out;
}

// Host plugin commands are registered under names built at run time, and a
// product host answers the test build's manifest question with "unknown command".
const notInSources = (name: string) => name.startsWith("plugin:") || name === "zk_test_hot_manifests";

describe("bridge command list", () => {
  const files = sources(backend);
  const listed = listedCommands();

  it("reads the whole list", () => {
    expect(listed.size).toBeGreaterThan(120);
    expect(listed.get("term_open")).toEqual(["id", "cwd", "cols", "rows", "restore", "claudeConfigDir"]);
  });

  it.each([...listed].filter(([name]) => !notInSources(name)))("%s is registered with the members the page sends", (name, members) => {
    const registering = files.filter((f) => f.includes(`"${name}"`));
    expect(registering.length, `no host source names ${name}`).toBeGreaterThan(0);
    for (const member of members) {
      expect(
        registering.some((f) => f.includes(`"${member}"`)),
        `${name}: member ${member} is not spelled in the file that registers it`,
      ).toBe(true);
    }
  });
});
