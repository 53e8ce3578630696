import type { LangCode } from "./dict/types";

export type { LangCode } from "./dict/types";

export const LANGUAGES: readonly { code: LangCode; label: string }[] = [
  { code: "ko", label: "한국어" },
  { code: "en", label: "English" },
  { code: "ja", label: "日本語" },
];

const LOCALES: Record<LangCode, string> = { ko: "ko-KR", en: "en-US", ja: "ja-JP" };

const STORAGE_KEY = "zeb_lang";

function isLangCode(value: unknown): value is LangCode {
  return value === "ko" || value === "en" || value === "ja";
}

function readStoredLang(): LangCode {
  try {
    if (typeof window === "undefined") return "ko";
    const stored = window.localStorage.getItem(STORAGE_KEY);
    return isLangCode(stored) ? stored : "ko";
  } catch {
    return "ko";
  }
}

// The page's language attribute follows the choice: screen readers, spell
// checking, hyphenation and the CJK font fallback all read it.
function markDocument(code: LangCode): void {
  if (typeof document !== "undefined") document.documentElement.lang = code;
}

let lang: LangCode = readStoredLang();
markDocument(lang);
const listeners = new Set<() => void>();

export function currentLang(): LangCode {
  return lang;
}

export function localeOf(code: LangCode): string {
  return LOCALES[code];
}

export function currentLocale(): string {
  return LOCALES[lang];
}

export function changeLang(code: LangCode): void {
  if (!isLangCode(code) || code === lang) return;
  lang = code;
  markDocument(code);
  try {
    window.localStorage.setItem(STORAGE_KEY, code);
  } catch {
    // The choice still holds until the page is reloaded.
  }
  for (const listener of [...listeners]) listener();
}

export function subscribeLang(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
