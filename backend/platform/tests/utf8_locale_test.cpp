/*
 * Checks ensure_utf8_locale, which edits a list of NAME=value entries until a program started with
 * it gets a UTF-8 character set, and has_utf8_locale, which judges such a list. The table compares
 * whole lists, so the order and the untouched entries count too. The last test sees the same
 * change from inside a child process.
 */
#include "platform/utf8_locale.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>

#include "platform/process.h"

namespace {

// A locale name no machine generates: a person's UTF-8 choice this machine
// cannot load.
constexpr const char* kMissingUtf8 = "zz_ZZ.UTF-8";

// Asks through a locale object of its own, so the locale of the test process stays as it is. A
// name the machine cannot load gives false.
bool loads_as_utf8(const char* name) {
  locale_t loc = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (!loc) return false;
  bool utf8 = std::strcmp(::nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
  ::freelocale(loc);
  return utf8;
}

TEST(Utf8Locale, ChangesOnlyWhatTheCharacterSetNeeds) {
  // LC_ALL decides before LC_CTYPE, and LC_CTYPE before LANG. A deciding value that is not UTF-8
  // is replaced where it stands; a UTF-8 name that cannot load is kept, and LC_ALL=C.UTF-8 is
  // added at the end to override it.
  struct Case {
    const char* what;
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {"no locale at all", {"PATH=/bin"}, {"PATH=/bin", "LANG=C.UTF-8"}},
      {"an empty LANG counts as unset", {"LANG=", "PATH=/bin"}, {"LANG=C.UTF-8", "PATH=/bin"}},
      {"C", {"LANG=C"}, {"LANG=C.UTF-8"}},
      {"POSIX", {"LANG=POSIX"}, {"LANG=C.UTF-8"}},
      {"a Latin-1 locale", {"LANG=en_US.ISO-8859-1"}, {"LANG=C.UTF-8"}},
      {"C.UTF-8 is kept", {"LANG=C.UTF-8"}, {"LANG=C.UTF-8"}},
      {"C.utf8 is kept as spelled", {"LANG=C.utf8"}, {"LANG=C.utf8"}},
      {"LC_ALL=C over a UTF-8 LANG", {"LANG=C.UTF-8", "LC_ALL=C"}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}},
      {"LC_ALL=C over a missing UTF-8 LANG",
       {"LC_ALL=C", std::string("LANG=") + kMissingUtf8},
       {"LC_ALL=C.UTF-8", std::string("LANG=") + kMissingUtf8}},
      {"a UTF-8 LC_ALL decides alone", {"LC_ALL=C.UTF-8", "LANG=C"}, {"LC_ALL=C.UTF-8", "LANG=C"}},
      {"LC_CTYPE=C is what decides", {"LANG=C.UTF-8", "LC_CTYPE=C"}, {"LANG=C.UTF-8", "LC_CTYPE=C.UTF-8"}},
      {"a missing UTF-8 LANG stays, LC_ALL makes it work",
       {std::string("LANG=") + kMissingUtf8},
       {std::string("LANG=") + kMissingUtf8, "LC_ALL=C.UTF-8"}},
      {"a category that cannot load breaks them all",
       {"LANG=C.UTF-8", std::string("LC_MESSAGES=") + kMissingUtf8},
       {"LANG=C.UTF-8", std::string("LC_MESSAGES=") + kMissingUtf8, "LC_ALL=C.UTF-8"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> env = c.in;
    platform::ensure_utf8_locale(env);
    EXPECT_EQ(env, c.want) << c.what;
    EXPECT_TRUE(platform::has_utf8_locale(env)) << c.what;
  }
}

TEST(Utf8Locale, APersonsKoreanLocaleIsKept) {
  std::vector<std::string> env = {"LANG=ko_KR.UTF-8"};
  platform::ensure_utf8_locale(env);
  // Holds on either kind of machine, since an added LC_ALL goes behind this entry.
  EXPECT_EQ(env.front(), "LANG=ko_KR.UTF-8");
  // Where the machine has generated it, nothing else is needed.
  if (loads_as_utf8("ko_KR.UTF-8")) EXPECT_EQ(env.size(), 1u);
  EXPECT_TRUE(platform::has_utf8_locale(env));
}

TEST(Utf8Locale, AChildEnvironmentAsksForIt) {
  platform::RunOptions opts;
  opts.deadline = std::chrono::seconds(60);
  for (bool wanted : {false, true}) {
    platform::Command cmd;
    cmd.program = "/usr/bin/env";
    // The child gets this one variable alone, so the output of env is a single line that can be
    // compared exactly.
    cmd.env = platform::Environment::only({{"LC_ALL", "C"}});
    cmd.env.utf8_locale = wanted;
    auto r = platform::run(cmd, opts);
    ASSERT_TRUE(r && r->success()) << (r ? r->err : r.error());
    EXPECT_EQ(r->out, wanted ? "LC_ALL=C.UTF-8\n" : "LC_ALL=C\n");
  }
}

}  // namespace
