#include "remote/sanitize.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string text;
  size_t limit;
  std::string out;
};

TEST(Sanitize, Table) {
  const std::string hex23(23, 'a'), hex24 = "0123456789abcdef01234567";
  const Case cases[] = {
      // First line only; a word with a full stop inside is a file or host name.
      {"Build finished in 3.2s\nsecond line", 80, "Build finished in"},
      {"crlf line\r\nnext", 80, "crlf line"},
      {"", 80, ""},
      {"\nonly the second line", 80, ""},
      // Assignments and marker words empty the whole line.
      {"export SOME_SETTING=on", 80, ""},
      {"the password is wrong", 80, ""},
      {"Token expired", 80, ""},
      {"Authorization failed", 80, ""},
      {"BEARER abc", 80, ""},
      {"found a PRIVATE KEY here", 80, ""},
      {"API-KEY missing", 80, ""},
      {"비밀번호가 틀렸습니다", 80, ""},
      {"토큰 만료", 80, ""},
      // Paths, addresses and variables are dropped word by word.
      {"see /Users/me/project/notes.txt now", 80, "see now"},
      {"back\\slash here", 80, "here"},
      {"mail me@home", 80, "mail"},
      {"open https:x now", 80, "open https:x now"},
      {"$HOME and ~/x", 80, "and"},
      {"cost $5 today", 80, "cost today"},
      {"visit example.com today", 80, "visit today"},
      // A sentence's closing punctuation is kept as written.
      {"Done.", 80, "Done."},
      {"Really?! yes", 80, "Really?! yes"},
      {"(quoted) words", 80, "(quoted) words"},
      // Environment names.
      {"MY_VAR is set", 80, "is set"},
      {"HOME sweet", 80, "sweet"},
      {"home sweet", 80, "home sweet"},
      {"PATH2 and _X_ and A_1", 80, "PATH2 and and"},
      // Credential-looking words.
      {hex24 + " gone", 80, "gone"},
      {hex23 + " kept", 80, hex23 + " kept"},
      {"key sk-abc1 here", 80, "key here"},
      {"ghp_x github_pat_y gho_z ghs_w glpat-v left", 80, "left"},
      {"AKIAIOSFODNN7EXAMPLE id", 80, "id"},
      {"eyJhbGciOi header", 80, "header"},
      // Blanks collapse; control characters go.
      {"  two   \t words  ", 80, "two words"},
      {"a\x01" "b c", 80, "ab c"},
      // Format characters (category Cf) go like controls: direction marks,
      // embeddings, overrides, isolates, zero-width marks, the byte-order
      // mark, the soft hyphen; and they go before the tests, so none hides a
      // marker or a key inside a word.
      {"\u202Edesrever\u202C text", 80, "desrever text"},
      {"a\u200Bb \uFEFFc\u200Dd \u200E\u200Fe", 80, "ab cd e"},
      {"\u2066iso\u2069 \u202Aemb\u202B\u202C \u202Dx", 80, "iso emb x"},
      {"soft\u00ADhyphen \u2060joined\u2061", 80, "softhyphen joined"},
      {"\u200B \u2066 ok", 80, "ok"},
      {"pass\u200Bword wrong", 80, ""},
      {"to\u200Bken expired", 80, ""},
      {"key s\u200Bk-abc1 here", 80, "key here"},
      {"key s\x01k-abc1 here", 80, "key here"},
      {hex23 + "\u200B" + "4 gone", 80, "gone"},
      {"x \u200B=\u200B y", 80, ""},
      // Controls that are white space still part words.
      {"a\tb\x0B" "c", 80, "a b c"},
      // The limit counts characters, not bytes.
      {"안녕하세요 여러분", 5, "안녕하세요"},
      {"abc def", 3, "abc"},
      {"abc def", 0, ""},
      // Invalid UTF-8 comes out as replacement characters, never as broken text.
      {"ok \xff\xfe", 80, "ok \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_push::sanitize(c.text, c.limit), c.out) << '"' << c.text << '"';
}

TEST(Sanitize, LineLengthLimitIsInBytesBeforeAnyCopy) {
  std::string at_limit;
  while (at_limit.size() < 16384) at_limit += "ab ";
  at_limit.resize(16384);
  EXPECT_EQ(phone_push::sanitize(at_limit, 10), "ab ab ab a");
  EXPECT_EQ(phone_push::sanitize(at_limit + "c", 10), "");
  // Only the first line is measured.
  EXPECT_EQ(phone_push::sanitize("short\n" + std::string(40000, 'x'), 10), "short");
}

TEST(EnglishLine, CountsLatinLettersAgainstHangulSyllables) {
  auto repeat = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  const struct {
    std::string text;
    bool english;
  } cases[] = {
      {"The agent finished the refactoring", true},
      {"에이전트가 작업을 마쳤습니다 ok", false},
      // 10 syllables of 40 are a quarter, which is not less than a quarter.
      {repeat("a", 30) + " " + repeat("가", 10), false},
      {repeat("a", 31) + " " + repeat("가", 10), true},
      // 19 letters are too few, 20 are enough; digits and other scripts count for nothing.
      {repeat("a", 19) + " 1234567890", false},
      {repeat("a", 20) + " 中文中文中文中文", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_push::english_line(c.text), c.english) << c.text;
}

}  // namespace
