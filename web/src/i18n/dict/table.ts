import type { FeatureDict } from "./types";

/** Builds a feature table from rows of [key, Korean, English, Japanese]. */
export function table(rows: ReadonlyArray<readonly [string, string, string, string]>): FeatureDict {
  const out: FeatureDict = { ko: {}, en: {}, ja: {} };
  for (const [key, ko, en, ja] of rows) {
    out.ko[key] = ko;
    out.en[key] = en;
    out.ja[key] = ja;
  }
  return out;
}
