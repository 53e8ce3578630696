export type LangCode = "ko" | "en" | "ja";

/** One feature's texts. Every language carries the same keys. */
export type FeatureDict = Record<LangCode, Record<string, string>>;
