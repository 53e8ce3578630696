// The app runs on a Linux desktop: no text a person reads may send them to
// the Mac, macOS, its System Settings or its Keychain. Covers every
// dictionary and the user-facing string literals of the back end and the
// front end's own sources.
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

/**
 * Front-end literals that name the Mac for a reason: the phone app's own menu
 * item, which the pairing hint has to call by the name the phone shows.
 */
const PHONE_APP_WORDS = new Set(["폰 앱 → Mac 연결 → [QR 대신 연결 문자열 붙여넣기] 에 pairText 를 넣는다(5분·1회)"]);

const BACKEND = path.resolve(__dirname, "../../../backend");
const FRONTEND = path.resolve(__dirname, "..");

function* sourceFiles(dir: string, ext: RegExp): Generator<string> {
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) {
      if (name === "tests" || name === "fuzz") continue;
      yield* sourceFiles(full, ext);
    } else if (ext.test(name) && !/\.test\.tsx?$/.test(name)) yield full;
  }
}

/** Every string literal of a source, with its line; comments and include lines left out. */
function literals(source: string, quotes: RegExp): Array<{ line: number; text: string }> {
  const out: Array<{ line: number; text: string }> = [];
  source.split("\n").forEach((raw, i) => {
    const code = raw.trimStart();
    if (code.startsWith("//") || code.startsWith("*") || code.startsWith("/*") || code.startsWith("#include")) return;
    for (const m of raw.matchAll(quotes)) out.push({ line: i + 1, text: m[2] });
  });
  return out;
}

const CPP_QUOTES = /(")((?:[^"\\]|\\.)*)"/g;
const TS_QUOTES = /(["'`])((?:(?!\1)[^\\]|\\.)*)\1/g;

function scan(root: string, ext: RegExp, quotes: RegExp, allowed: ReadonlySet<string>): { files: number; found: string[] } {
  const found: string[] = [];
  let files = 0;
  for (const file of sourceFiles(root, ext)) {
    files += 1;
    for (const { line, text: literal } of literals(readFileSync(file, "utf8"), quotes)) {
      // A template's interpolations are code, and a lower-case word with
      // underscores is a key or a code (a dictionary key, a platform name).
      const text = literal.replace(/\$\{[^}]*\}/g, "");
      if (/^[a-z0-9_.-]*$/.test(text)) continue;
      const words = macWords(text);
      if (words.length > 0 && !allowed.has(text)) found.push(`${path.relative(root, file)}:${line}: ${words.join(", ")} in ${JSON.stringify(text)}`);
    }
  }
  return { files, found };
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
    const { files, found } = scan(BACKEND, /\.(cpp|h)$/, CPP_QUOTES, NOT_FOR_PEOPLE);
    expect(files).toBeGreaterThan(100);
    expect(found).toEqual([]);
  });

  it("in the workspace operations the agents read", () => {
    const table = JSON.parse(readFileSync(path.resolve(__dirname, "../../../operations/table.json"), "utf8")) as {
      operations: Array<{ name: string; description?: string; properties?: Record<string, { description?: string }> }>;
    };
    const found: string[] = [];
    for (const op of table.operations) {
      const texts = [op.description ?? "", ...Object.values(op.properties ?? {}).map((p) => p.description ?? "")];
      for (const text of texts) if (macWords(text).length > 0) found.push(`${op.name}: ${JSON.stringify(text)}`);
    }
    expect(table.operations.length).toBeGreaterThan(20);
    expect(found).toEqual([]);
  });

  it("in the front end's own texts", () => {
    const { files, found } = scan(FRONTEND, /\.tsx?$/, TS_QUOTES, PHONE_APP_WORDS);
    expect(files).toBeGreaterThan(100);
    expect(found).toEqual([]);
  });
});
