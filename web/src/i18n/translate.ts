import { DICTIONARY } from "./dict";
import { currentLang, type LangCode } from "./lang";

export type TfValues = Record<string, string | number | boolean | null | undefined>;

/** The text of `key` in the given language; the key itself when there is none. */
export function translate(lang: LangCode, key: string): string {
  const text = DICTIONARY[lang][key];
  return typeof text === "string" ? text : key;
}

export function t(key: string): string {
  return translate(currentLang(), key);
}

/**
 * Fills "{name}" placeholders in one pass over the template. Inserted values
 * are never scanned again, so a value that itself contains "{n}" (a file name,
 * a message from elsewhere) is shown exactly as it is.
 */
export function fill(template: string, values: TfValues): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function tf(key: string, values: TfValues): string {
  return fill(t(key), values);
}
