import type { FeatureDict } from "./types";

// The companions' table is kept apart from the main table; its keys are headed
// by "pg" (plus the chat fold pair) and never collide with the main table.
export const companions: FeatureDict = {
  ko: {
    pg_social_done: "지금까지 {n}개 끝냈어",
  },
  en: {
    pg_social_done: "{n} done so far",
  },
  ja: {
    pg_social_done: "これまでに{n}個終わらせたよ",
  },
};
