#include <gtest/gtest.h>

#include "terminal/term_meta_filters.h"

TEST(Filters, AllowLists) {
  struct Case {
    std::string text;
    bool session, version, flag;
  } cases[] = {
      {"abc", false, true, true},
      {"0123abcd", true, true, true},
      {"0123ABCD-ef", true, true, true},
      {std::string(64, 'a'), true, false, true},
      {std::string(65, 'a'), false, false, false},
      {std::string(32, '1'), true, true, true},
      {std::string(33, '1'), true, false, true},
      {"", false, false, false},
      {"0123abcg", false, true, true},
      {"2.1.3+build-7", false, true, false},
      {"claude-opus-4[1m]", false, false, true},
      {"opus_4.1", false, false, true},
      {"opus;rm", false, false, false},
      {"opus 4", false, false, false},
      {"a/b", false, false, false},
      {"ü1234567", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term_meta::is_safe_session_id(c.text), c.session) << c.text;
    EXPECT_EQ(term_meta::safe_version(c.text), c.version) << c.text;
    EXPECT_EQ(term_meta::safe_flag_value(c.text), c.flag) << c.text;
  }
}

TEST(Filters, ResumeFlags) {
  using V = std::vector<std::string>;
  struct Case {
    V argv, flags;
  } cases[] = {
      {{"claude", "--model", "opus", "--permission-mode=plan", "--dangerously-skip-permissions",
        "--dangerously-skip-permissions", "--effort"},
       {"--model", "opus", "--permission-mode", "plan", "--dangerously-skip-permissions"}},
      // An unsafe value is consumed with its flag and never read as a flag itself.
      {{"claude", "--model", "opus;rm", "--effort", "high"}, {"--effort", "high"}},
      // The next element is the value whatever it looks like.
      {{"claude", "--model", "--dangerously-skip-permissions"}, {"--model", "--dangerously-skip-permissions"}},
      // Exact argv: a value holding a space stays one (refused) value, so
      // nothing of it turns into a wrong model name.
      {{"claude", "--model", "opus 4", "--mode", "fast"}, {"--mode", "fast"}},
      {{"claude", "--model=sonnet", "--effort=", "--mode=x y", "--allow-dangerously-skip-permissions"},
       {"--model", "sonnet", "--allow-dangerously-skip-permissions"}},
      {{"claude", "-p", "--model", "opus", "hello --model haiku"}, {"--model", "opus"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::resume_flags(c.argv), c.flags);
}

TEST(Filters, ExeBaseName) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\Program Files\\Nodejs\\NODE.EXE", "node"},
      {"/usr/local/bin/Bun", "bun"},
      {".exe", ""},
      {"claude.cmd.exe", "claude.cmd"},
      {"gemini", "gemini"},
      {"/opt/x/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::exe_base_name(c.in), c.out) << c.in;
}
