// The app runs on a Linux desktop: no text a person reads may send them to
// the Mac, macOS, its System Settings or its Keychain. Covers every
// dictionary and the user-facing string literals of the back end.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { COMPANION_TABLES, MAIN_TABLES } from "./dict";

const MAC_WORDS: ReadonlyArray<[string, RegExp]> = [
  ["Mac", /\bMac\b/],
  ["macOS / OS X", /mac ?OS|OS X/i],
  ["맥", /맥(?!락)/],
  ["System Settings", /System (Settings|Preferences)|시스템 (설정|환경설정)|システム(設定|環境設定)/],
  ["Keychain", /keychain|키체인|キーチェーン/i],
  ["Finder", /\bFinder\b/],
];

/** The Mac words `text` holds, by name. */
function macWords(text: string): string[] {
  return MAC_WORDS.filter(([, re]) => re.test(text)).map(([name]) => name);
}

/**
 * Back-end literals that hold such a word but are no text for a person: file
 * names the file viewer refuses to show, a line head of a key listing's
 * format, the framework's configuration keys and the user agent the sign-in
 * page is fetched with.
 */
const NOT_FOR_PEOPLE = new Set([
  "Library/Keychains",
  "keychain:",
  "macOSPrivateApi",
  "macOS",
  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 ",
]);

const BACKEND = path.resolve(__dirname, "../../../backend");

function* sourceFiles(dir: string): Generator<string> {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) {
      if (name === "tests" || name === "fuzz") continue;
      yield* sourceFiles(full);
    } else if (/\.(cpp|h)$/.test(name)) yield full;
  }
}

/** Every string literal of a C++ source, with its line; comments and include lines left out. */
function literals(source: string): Array<{ line: number; text: string }> {
  const out: Array<{ line: number; text: string }> = [];
  source.split("\n").forEach((raw, i) => {
    const code = raw.trimStart();
    if (code.startsWith("//") || code.startsWith("*") || code.startsWith("/*") || code.startsWith("#include")) return;
    for (const m of raw.matchAll(/"((?:[^"\\]|\\.)*)"/g)) out.push({ line: i + 1, text: m[1] });
  });
  return out;
}

describe("texts say this computer's words, not the Mac's", () => {
  it("finds the words it looks for", () => {
    expect(macWords("이 Mac 의 계정:")).toEqual(["Mac"]);
    expect(macWords("Mac에서 켜 주세요")).toEqual(["Mac"]);
    expect(macWords("시스템 설정 → 개인정보 보호 및 보안")).toEqual(["System Settings"]);
    expect(macWords("Not in keychain")).toEqual(["Keychain"]);
    expect(macWords("맥 작업")).toEqual(["맥"]);
    // Words that only look alike.
    expect(macWords("원본 대화 맥락을 확인하지 못했습니다")).toEqual([]);
    expect(macWords("Machine · MacBook-free keyring")).toEqual([]);
  });

  it("in every dictionary", () => {
    const found: string[] = [];
    for (const table of [...MAIN_TABLES, ...COMPANION_TABLES])
      for (const [lang, texts] of Object.entries(table))
        for (const [key, text] of Object.entries(texts as Record<string, string>)) {
          const words = macWords(text);
          if (words.length > 0) found.push(`${lang} ${key}: ${words.join(", ")} in ${JSON.stringify(text)}`);
        }
    expect(found).toEqual([]);
  });

  it("in the back end's texts", () => {
    const found: string[] = [];
    let files = 0;
    for (const file of sourceFiles(BACKEND)) {
      files += 1;
      for (const { line, text } of literals(readFileSync(file, "utf8"))) {
        const words = macWords(text);
        if (words.length > 0 && !NOT_FOR_PEOPLE.has(text)) found.push(`${path.relative(BACKEND, file)}:${line}: ${words.join(", ")} in ${JSON.stringify(text)}`);
      }
    }
    expect(files).toBeGreaterThan(100);
    expect(found).toEqual([]);
  });
});
