import { describe, expect, it } from "vitest";
import { nameWords } from "./cardName";

describe("where a shop card's name may break", () => {
  it.each([
    ["クッションチェア", ["クッション", "チェア"]],
    ["金のキーボードスタンド", ["金", "の", "キーボード", "スタンド"]],
    // The segmenter splits some compounds of ideographs; they stay together.
    ["アーケード筐体", ["アーケード", "筐体"]],
    ["2人掛けソファ", ["2人", "掛け", "ソファ"]],
    // Korean and English break at their spaces, which the line already knows.
    ["쿠션 의자", ["쿠션 의자"]],
    ["Cushion chair", ["Cushion chair"]],
  ])("%s", (name, words) => {
    expect(nameWords(name)).toEqual(words);
    expect(nameWords(name).join("")).toBe(name);
  });
});
