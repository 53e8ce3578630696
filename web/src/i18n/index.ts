export { LANGUAGES, changeLang, currentLang, currentLocale, subscribeLang } from "./lang";
export type { LangCode } from "./lang";
export { t, tf, fill } from "./translate";
export type { TfValues } from "./translate";
export { useI18n } from "./useI18n";
export { LanguageSwitcher } from "./LanguageSwitcher";
