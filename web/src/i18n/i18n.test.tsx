import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { COMPANION_TABLES, DICTIONARY, MAIN_TABLES } from "./dict";
import type { LangCode } from "./dict/types";

const LANGS: LangCode[] = ["ko", "en", "ja"];

/** A fresh copy of the language module, as a newly loaded page would see it. */
async function freshI18n(stored?: string) {
  vi.resetModules();
  if (stored !== undefined) window.localStorage.setItem("zeb_lang", stored);
  const lang = await import("./lang");
  const translate = await import("./translate");
  return { ...lang, ...translate };
}

afterEach(() => vi.resetModules());

describe("dictionary", () => {
  it("gives every language the same keys", () => {
    const keys = Object.keys(DICTIONARY.ko).sort();
    for (const lang of LANGS) expect(Object.keys(DICTIONARY[lang]).sort()).toEqual(keys);
  });

  it("defines no key in two feature tables", () => {
    const seen = new Map<string, number>();
    [...MAIN_TABLES, ...COMPANION_TABLES].forEach((table, index) => {
      for (const key of Object.keys(table.ko)) {
        expect(seen.get(key), `key ${key}`).toBeUndefined();
        seen.set(key, index);
      }
    });
  });

  it("uses the same placeholders in every language of a key", () => {
    const names = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(DICTIONARY.ko)) {
      for (const lang of LANGS) expect(names(DICTIONARY[lang][key]), `${lang}.${key}`).toEqual(names(DICTIONARY.ko[key]));
    }
  });

  it("keys are lower-case snake_case and texts are not empty", () => {
    for (const lang of LANGS) {
      for (const [key, text] of Object.entries(DICTIONARY[lang])) {
        expect(key).toMatch(/^[a-z][a-z0-9]*(_[a-z0-9]+)*$/);
        expect(text.trim(), `${lang}.${key}`).not.toBe("");
      }
    }
  });
});

describe("t and tf", () => {
  it.each([
    ["ko", "언어", "지금까지 3개 끝냈어"],
    ["en", "Language", "3 tasks finished so far"],
    ["ja", "言語", "これまで3件終わったよ"],
  ] as const)("%s: lang_label and a companions placeholder", async (code, label, done) => {
    const i18n = await freshI18n(code);
    expect(i18n.t("lang_label")).toBe(label);
    expect(i18n.tf("pg_social_done", { n: 3 })).toBe(done);
    expect(i18n.t("no_such_key_anywhere")).toBe("no_such_key_anywhere");
    expect(i18n.tf("no_such_key_{n}", { n: 1 })).toBe("no_such_key_1");
  });

  it.each([
    ["a value for a name the text lacks", "작업 {n}개", { m: 1 }, "작업 {n}개"],
    ["every occurrence is filled", "{n}/{n}", { n: 2 }, "2/2"],
    ["a missing entry stays", "{a} {b}", { a: "x" }, "x {b}"],
    ["a value holding a placeholder is left as it is", "{name}: {n}", { name: "file{n}.txt", n: 5 }, "file{n}.txt: 5"],
    ["an earlier value is not rescanned by a later entry", "{a}{b}", { b: "B", a: "{b}" }, "{b}B"],
    ["non-text values become text", "{n} {ok} {none}", { n: 0, ok: false, none: null }, "0 false null"],
    ["braces with other content are not placeholders", "{ n } {n-1}", { n: 1 }, "{ n } {n-1}"],
  ])("fill: %s", async (_name, template, values, expected) => {
    const { fill } = await freshI18n();
    expect(fill(template, values)).toBe(expected);
  });
});

describe("language state", () => {
  it.each([
    ["fr", "ko", "ko-KR"],
    ["", "ko", "ko-KR"],
    ["EN", "ko", "ko-KR"],
    ["en", "en", "en-US"],
    ["ja", "ja", "ja-JP"],
  ])("stored %j starts in %s", async (stored, lang, locale) => {
    const i18n = await freshI18n(stored);
    expect(i18n.currentLang()).toBe(lang);
    expect(i18n.currentLocale()).toBe(locale);
    expect(document.documentElement.lang).toBe(lang);
  });

  it("changing writes storage and notifies; choosing the current language again does neither", async () => {
    const i18n = await freshI18n();
    const listener = vi.fn();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    const off = i18n.subscribeLang(listener);

    i18n.changeLang("ko");
    expect(listener).not.toHaveBeenCalled();
    expect(setItem).not.toHaveBeenCalled();

    i18n.changeLang("ja");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem("zeb_lang")).toBe("ja");
    expect(document.documentElement.lang).toBe("ja");
    expect(i18n.t("lang_label")).toBe("言語");

    off();
    i18n.changeLang("en");
    expect(listener).toHaveBeenCalledTimes(1);
    expect(document.documentElement.lang).toBe("en");
  });

  it("the switcher re-renders views and marks the current language pressed", async () => {
    await freshI18n("en");
    const { LanguageSwitcher } = await import("./LanguageSwitcher");
    const { useI18n } = await import("./useI18n");
    function Label() {
      const { t, locale } = useI18n();
      return <p data-testid="label">{`${t("lang_label")} ${locale}`}</p>;
    }
    render(
      <>
        <LanguageSwitcher />
        <Label />
      </>,
    );
    expect(screen.getByTestId("label").textContent).toBe("Language en-US");
    expect(screen.getByRole("button", { name: "English" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["KO", "EN", "JA"]);
    act(() => screen.getByRole("button", { name: "한국어" }).click());
    expect(screen.getByTestId("label").textContent).toBe("언어 ko-KR");
    expect(screen.getByRole("button", { name: "한국어" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("group").getAttribute("title")).toBe("언어");
  });
});
