"use client";

import { useCallback, useSyncExternalStore } from "react";
import { changeLang, currentLang, type LangCode, localeOf, subscribeLang } from "./lang";
import { fill, translate, type TfValues } from "./translate";

// Pages are pre-rendered at build time in Korean; the stored choice takes over
// once the page hydrates.
const serverLang = (): LangCode => "ko";

export function useI18n() {
  const lang = useSyncExternalStore(subscribeLang, currentLang, serverLang);
  const t = useCallback((key: string) => translate(lang, key), [lang]);
  const tf = useCallback((key: string, values: TfValues) => fill(translate(lang, key), values), [lang]);
  return { lang, setLang: changeLang, t, tf, locale: localeOf(lang) };
}
