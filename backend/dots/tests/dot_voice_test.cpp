// Voice assignments and the pure text rules of the voice module.
#include "dots/dot_voice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/test_support.h"

namespace {

namespace fsys = std::filesystem;
using zk_test::TempHome;

// Binary mode keeps the bytes as stored, so comparisons with a literal are exact. A file that
// cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Folds a status into one string, so a success and an error code can be compared with the same
// kind of expectation.
std::string code(const fw::Status& s) { return s ? "ok" : s.error(); }

// GoogleTest builds a new fixture per test, so no assignment carries over from one test to the
// next. The members depend on their order: `dir` is taken from `home`, and `file` from `dir`.
class DotVoiceStore : public ::testing::Test {
 protected:
  TempHome home;
  fsys::path dir = home.data_dir();
  fsys::path file = dir / "dot-voices.json";
  void write(const std::string& text) { home.write_data("dot-voices.json", text); }
};

TEST_F(DotVoiceStore, NoFileListsEveryVoiceAndNothingAssigned) {
  auto l = dot_voice::voice_list(dir);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ((*l)["pool"].size(), 7u);
  // Sorted keys would put "assigned" first, so this pins an object that keeps insertion order. The
  // dumps of single voices below rely on the same thing: id, name, gender is not alphabetical.
  EXPECT_EQ(l->begin().key(), "pool");
  EXPECT_EQ((*l)["pool"][0].dump(), R"({"id":"AW5wrnG1jVizOYY7R1Oo","name":"Female 1","gender":"female"})");
  EXPECT_EQ((*l)["pool"][6].dump(), R"({"id":"jB1Cifc2UQbq1gR3wnb0","name":"Male 4","gender":"male"})");
  EXPECT_EQ((*l)["assigned"].dump(), "{}");
  // Listing is a pure read: it must not create the file as a side effect.
  EXPECT_FALSE(fsys::exists(file));
  auto v = dot_voice::resolve_voice(dir, "panel-1");
  ASSERT_TRUE(v);
  // With nothing stored, the voice comes from the panel name alone, so the same panel gets the
  // same voice on repeated calls.
  EXPECT_EQ(*v, dot_voice::VOICES[dot_voice::automatic_index("panel-1")].id);
}

TEST_F(DotVoiceStore, SettingWritesTheWholeObjectEveryTime) {
  // Removing an assignment that does not exist still writes the file.
  EXPECT_EQ(code(dot_voice::voice_set(dir, "p1", std::nullopt)), "ok");
  EXPECT_EQ(slurp(file), "{}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(code(dot_voice::voice_set(dir, "p1", std::string("s07IwTCOrCDCaETjUVjx"))), "ok");
  EXPECT_EQ(code(dot_voice::voice_set(dir, " p2", std::string("AW5wrnG1jVizOYY7R1Oo"))), "ok");
  // Insertion order again: a blank sorts before "p", so a sorted object would list " p2" ahead of
  // "p1". The leading blank is part of the key and is not trimmed.
  EXPECT_EQ(slurp(file), R"({"p1":"s07IwTCOrCDCaETjUVjx"," p2":"AW5wrnG1jVizOYY7R1Oo"})");
  EXPECT_EQ(*dot_voice::resolve_voice(dir, "p1"), "s07IwTCOrCDCaETjUVjx");
  EXPECT_EQ(*dot_voice::resolve_voice(dir, " p2"), "AW5wrnG1jVizOYY7R1Oo") << "stored with its blank";
  EXPECT_EQ(code(dot_voice::voice_set(dir, "p1", std::nullopt)), "ok");
  // Passing no voice removes that one key and leaves the other assignment as it was.
  EXPECT_EQ(slurp(file), R"({" p2":"AW5wrnG1jVizOYY7R1Oo"})");
}

// Voice ids must match exactly: an empty id, a changed letter case or a trailing blank is refused.
// The panel rows pass no voice, so the panel name is the sole possible cause of their error.
TEST_F(DotVoiceStore, BadPanelsAndVoicesLeaveTheFileAlone) {
  write(R"({"a":"s07IwTCOrCDCaETjUVjx"})");
  const std::string before = slurp(file);
  struct Case {
    std::string panel;
    std::optional<std::string> voice;
    std::string want;
  } cases[] = {
      {"p", std::string(""), "invalid_voice"},
      {"p", std::string("aw5wrnG1jVizOYY7R1Oo"), "invalid_voice"},
      {"p", std::string("AW5wrnG1jVizOYY7R1Oo "), "invalid_voice"},
      {"   ", std::nullopt, "invalid_panel"},
      {"\xe3\x80\x80\xc2\xa0", std::nullopt, "invalid_panel"},
      {"", std::nullopt, "invalid_panel"},
      {std::string(257, 'x'), std::nullopt, "invalid_panel"},
      {"a\tb", std::nullopt, "invalid_panel"},
      {"a\nb", std::nullopt, "invalid_panel"},
      {"a\xc2\x85", std::nullopt, "invalid_panel"},
      {"a\x7f", std::nullopt, "invalid_panel"},
  };
  // Refused panels are those that are empty, blank by Unicode rules (U+3000 and U+00A0 count as
  // blanks), longer than 256 characters, or hold a control character such as tab, U+0085 or DEL.
  // The file is compared after each call, because a refusal must come before the write.
  for (const auto& c : cases) {
    EXPECT_EQ(code(dot_voice::voice_set(dir, c.panel, c.voice)), c.want) << c.panel;
    EXPECT_EQ(slurp(file), before) << c.panel;
  }
  // 256 characters of three bytes each pass: the limit counts characters.
  std::string long_ok;
  // That makes 768 bytes, which a limit counted in bytes would refuse.
  for (int i = 0; i < 256; ++i) long_ok += "\xea\xb0\x80";
  EXPECT_EQ(code(dot_voice::voice_set(dir, long_ok, std::nullopt)), "ok");
}

TEST_F(DotVoiceStore, AnUnreadableFileFailsEveryCommand) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"({"a":1})", "storage_invalid"},
      {"", "storage_invalid"},
      {R"({"a":"x")", "storage_invalid"},
      {R"(["a"])", "storage_invalid"},
      {"\f{}", "storage_invalid"},
      {" \t\r\n{}\n", "ok"},
  };
  // The stored text must be a complete JSON object whose values are strings. An empty file is
  // invalid, unlike a missing one. Tab, CR, LF and space around the object are JSON whitespace;
  // form feed is not, so that row fails.
  for (const auto& c : cases) {
    write(c.text);
    auto l = dot_voice::voice_list(dir);
    EXPECT_EQ(l ? "ok" : l.error(), c.want) << c.text;
    auto r = dot_voice::resolve_voice(dir, "p");
    EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.text;
    // The file is read before the panel is checked.
    EXPECT_EQ(code(dot_voice::voice_set(dir, "other", std::nullopt)), c.want) << c.text;
    // A tab is an invalid panel name, so getting the storage error here proves the order of the
    // checks. The content is compared for failing rows only, since a successful set rewrites the
    // file in its own form.
    if (c.want != "ok") {
      EXPECT_EQ(code(dot_voice::voice_set(dir, "\t", std::nullopt)), c.want) << c.text;
      EXPECT_EQ(slurp(file), c.text);
    }
  }
  fsys::remove(file);
  // A directory at the file's path exists but cannot be read as a file, which gives a different
  // code from content that is read but malformed.
  fsys::create_directories(file);
  auto l = dot_voice::voice_list(dir);
  EXPECT_EQ(l ? "ok" : l.error(), "storage_read");
}

TEST_F(DotVoiceStore, AnUnknownStoredVoiceIsListedButSpeaksWithTheAutomaticOne) {
  write(R"({"p":"not-a-voice"})");
  auto l = dot_voice::voice_list(dir);
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)["assigned"].dump(), R"({"p":"not-a-voice"})");
  // The list shows what is stored, while resolving falls back to the automatic row, so an id
  // outside the pool is not returned for speech.
  EXPECT_EQ(*dot_voice::resolve_voice(dir, "p"), dot_voice::VOICES[dot_voice::automatic_index("p")].id);
}

TEST(DotVoiceAutomatic, FnvPicksTheRow) {
  // Hashing no bytes returns the FNV offset basis unchanged. 2166136261 modulo 7 is 2, hence row 2
  // on the next line.
  EXPECT_EQ(dot_voice::fnv1a(""), 2166136261u);
  EXPECT_EQ(dot_voice::automatic_index(""), 2u);
  // Reference values of 32-bit FNV-1a.
  EXPECT_EQ(dot_voice::fnv1a("a"), 0xe40c292cu);
  EXPECT_EQ(dot_voice::fnv1a("foobar"), 0xbf9cf968u);
  // 0xbf9cf968 is 3214735720, which 7 divides exactly, so this panel gets row 0.
  EXPECT_EQ(dot_voice::automatic_index("foobar"), 0xbf9cf968u % 7);
  TempHome home;
  // Resolving accepts an empty panel name, although setting a voice for one is refused, and yields
  // the voice of row 2.
  EXPECT_EQ(*dot_voice::resolve_voice(home.data_dir(), ""), "uyVNoMrnUku1dZyVEXwD");
}

// Runs of whitespace, including U+0085, U+00A0 and U+3000, become one space and are trimmed at the
// ends. Other control characters vanish without leaving a space, so a BEL between two letters
// joins them. The split literals are needed because a hex escape takes in every hex digit that
// follows: "\x07b" would be the single character 0x7b.
TEST(DotVoiceText, Normalize) {
  std::string sixty, sixty_one;
  for (int i = 0; i < 60; ++i) sixty += "\xed\x95\x9c";  // 한
  sixty_one = sixty + "\xed\x95\x9c";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  hello   world  ", "hello world"},
      {"a\x07" "b", "ab"},
      {"a\tb\nc\rd\x0b" "e\x0c" "f", "a b c d e f"},
      {"a\xc2\x85" "b", "a b"},
      {"a\xc2\xa0\xc2\xa0" "b", "a b"},
      {"\xe3\x80\x80" "a\xe3\x80\x80" "b\xe3\x80\x80", "a b"},
      {"a\xc2\x80" "b", "ab"},
      {"\x01\x02 \t", ""},
      {"", ""},
      {sixty, sixty},
  };
  for (const auto& c : cases) EXPECT_EQ(dot_voice::normalize_text(c.in), c.out) << c.in;
  // Sixty characters take 180 bytes here, so a byte count would fail.
  EXPECT_EQ(dot_voice::char_count(sixty), 60u);
  EXPECT_EQ(dot_voice::char_count(sixty_one), 61u);
}

// The rows fix a precedence: kana makes the text Japanese even beside Hangul, then Hangul
// syllables make it Korean even beside Chinese characters, and Chinese characters alone count as
// Japanese. The rest, separate jamo and empty text included, is English.
TEST(DotVoiceText, LanguageCode) {
  struct Case {
    std::string text;
    const char* code;
  } cases[] = {
      {"\xec\x95\x88\xeb\x85\x95", "ko"},                    // Hangul syllables
      {"\xe3\x81\x93\xe3\x82\x93", "ja"},                    // hiragana
      {"\xe3\x82\xab\xe3\x82\xbf", "ja"},                    // katakana
      {"\xe6\xbc\xa2\xe5\xad\x97", "ja"},                    // Chinese characters only
      {"Hello 123", "en"},                                   // Latin and digits
      {"\xec\x95\x88\xe3\x82\xab", "ja"},                    // Hangul with one katakana
      {"\xec\x95\x88\xe6\xbc\xa2", "ko"},                    // Hangul with Chinese characters
      {"\xe1\x84\x80\xe1\x85\xa1", "en"},                    // conjoining jamo
      {"\xe3\x84\xb1\xe3\x85\x8f", "en"},                    // compatibility jamo
      {"", "en"},
  };
  for (const auto& c : cases) EXPECT_STREQ(dot_voice::language_code(c.text), c.code) << c.text;
}

TEST(DotVoiceText, SynthesisBodyAndKeyHeader) {
  // The body is compared as text, so key order and number formatting matter as well as the values.
  EXPECT_EQ(dot_voice::synthesis_body("hi \"x\""),
            R"({"language_code":"en","model_id":"eleven_v4","text":"hi \"x\"","voice_settings":{"similarity_boost":0.8,"stability":0.5}})");
  EXPECT_TRUE(dot_voice::auth_header("abc\tdef"));
  // A tab is legal in the header value, but line breaks, DEL and NUL are not. The explicit length
  // 3 keeps the NUL; without it the string would end at "a".
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7f"), std::string("a\0b", 3)})
    EXPECT_EQ(dot_voice::auth_header(bad).ok() ? "ok" : dot_voice::auth_header(bad).error(), "no_key");
}

// The day number is (seconds + 32400) / 86400, so it changes at second 54000, which is 15:00 UTC:
// 53999 gives 0 and 54000 gives 1. Negative times give day 0.
TEST(DotVoiceText, BudgetDayTurnsAtThreePmUtc) {
  EXPECT_EQ(dot_voice::budget_day(-5), 0u);
  EXPECT_EQ(dot_voice::budget_day(0), 0u);
  EXPECT_EQ(dot_voice::budget_day(86'400 - 32'400 - 1), 0u);
  EXPECT_EQ(dot_voice::budget_day(86'400 - 32'400), 1u);
  // The sum is formed in unsigned arithmetic, because adding 32400 to INT64_MAX would overflow a
  // signed value.
  EXPECT_EQ(dot_voice::budget_day(INT64_MAX), (static_cast<uint64_t>(INT64_MAX) + 32'400) / 86'400);
}

TEST(DotVoiceText, CacheFileNameIsTheDigestOfVoiceModelAndText) {
  const std::string name = dot_voice::cache_file_name("v", "hi");
  // A fixed literal catches a change in how the inputs are combined, which would give the same
  // speech a new file name.
  EXPECT_EQ(name, "847e6b94e75a051d922b54c6858b0ce3686f367634a3468dc32813c9ac401a9d.mp3");
  EXPECT_NE(name, dot_voice::cache_file_name("w", "hi"));
}

}  // namespace
