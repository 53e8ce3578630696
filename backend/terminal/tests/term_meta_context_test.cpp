/*
 * Checks where a session's transcript is found and how its context size is worked out from the
 * lines near its end. A folder name derived from the cwd gives the first place to look, the tail
 * of the file found there is read as text, and the last usable line in it decides the token count.
 * The final tests run these steps together through a cache shared by the process, where a file's
 * size and modification time decide whether it is read again.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "fixtures/detect/fake_system.h"
#include "fixtures/detect/transcript_lines.h"
#include "terminal/term_meta_context.h"

using namespace zk_test;

TEST(TranscriptLocation, ProjectDirName) {
  EXPECT_EQ(term_meta::project_dir_name("/Users/me/app.2"), "-Users-me-app-2");
  // Each character outside plain letters and digits becomes one dash, not each byte: the slash,
  // two Korean letters and the space give four dashes, though each letter takes three bytes.
  EXPECT_EQ(term_meta::project_dir_name("/home/u/내 앱"), "-home-u----");
  EXPECT_EQ(term_meta::project_dir_name(""), "");
}

TEST(TranscriptLocation, FoundUnderItsProjectFolderOrAnyOther) {
  fs::path root = make_temp_dir();
  fs::path projects = root / "projects";
  std::string id = "0123abcd-aaaa";
  write_file(projects / "-old-place" / (id + ".jsonl"), "{}\n");
  // The session moved: not under the folder of the given cwd, still found.
  EXPECT_EQ(term_meta::transcript_path(projects, id, std::string("/new/place")), projects / "-old-place" / (id + ".jsonl"));
  // Both folders now hold the id, and the one matching the given cwd must win over the old place.
  write_file(projects / "-new-place" / (id + ".jsonl"), "{}\n");
  EXPECT_EQ(term_meta::transcript_path(projects, id, std::string("/new/place")), projects / "-new-place" / (id + ".jsonl"));
  EXPECT_FALSE(term_meta::transcript_path(projects, "ffffffff", std::nullopt).has_value());
  fs::create_directories(projects / "-d" / "dddddddd.jsonl");  // a folder is not a transcript
  EXPECT_FALSE(term_meta::transcript_path(projects, "dddddddd", std::string("/d")).has_value());
  EXPECT_FALSE(term_meta::transcript_path(root / "missing", id, std::nullopt).has_value());
  fs::remove_all(root);
}

TEST(TranscriptLocation, ReadTail) {
  fs::path root = make_temp_dir();
  // The literal is split because d, e and f are hexadecimal digits and would otherwise be read as
  // part of the \xff escape.
  write_file(root / "f", "abc\xff" "def");
  EXPECT_EQ(term_meta::read_tail(root / "f", 3), "def");
  // A limit beyond the 7 bytes of the file returns all of it, with the invalid byte replaced by
  // U+FFFD, which is three bytes long.
  EXPECT_EQ(term_meta::read_tail(root / "f", 100), "abc\xEF\xBF\xBD" "def");
  EXPECT_FALSE(term_meta::read_tail(root / "none", 3).has_value());
  fs::remove_all(root);
}

// The last usable line wins, whichever kind it is. A usage line counts as the sum of its three
// numbers, 10 + 2000 + 300 = 2310, and a compaction line gives its own count. A compaction to 0 is
// a real answer, unlike no answer at all. In the line with -5, 2.5 and 4 the first two are not
// whole non-negative numbers and add nothing, which leaves 4.
TEST(ContextSize, FromTail) {
  struct Case {
    std::string tail;
    std::optional<uint64_t> tokens;
  } cases[] = {
      {usage_line(10, 2000, 300), 2310},
      {usage_line(10, 2000, 300) + compact_line(5000), 5000},
      {compact_line(5000) + usage_line(10, 2000, 300), 2310},
      {compact_line(0), 0},
      // Sidechain lines (sub-agents) and empty usage are passed over.
      {usage_line(10, 2000, 300) + usage_line(1, 1, 1, true), 2310},
      {usage_line(7, 0, 0) + usage_line(0, 0, 0), 7},
      {usage_line(7, 0, 0) + "{\"type\":\"system\",\"subtype\":\"compact_boundary\",\"compactMetadata\":{}}\n", 7},
      {usage_line(7, 0, 0) + "{\"type\":\"assistant\",\"usage\": broken\n", 7},
      {usage_line(7, 0, 0) + "\r\n", 7},
      {"{\"type\":\"user\",\"message\":{\"usage\":{\"input_tokens\":5}},\"x\":\"assistant\"}\n", std::nullopt},
      {"{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":-5,\"cache_read_input_tokens\":2.5,\"cache_creation_input_tokens\":4}}}", 4},
      {"", std::nullopt},
      // A cut first line does not parse and is skipped.
      {"\"usage\":{\"input_tokens\":5},\"type\":\"assistant\"}\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(term_meta::context_tokens_from_tail(c.tail), c.tokens) << c.tail;
}

TEST(ContextSize, LargeTailAndCache) {
  FakeSystem s;
  std::string id = "0123abcd-ef00";
  fs::path t = s.config / "projects" / "-w" / (id + ".jsonl");
  // The only usable line lies more than 512 KiB before the end.
  std::string filler = line({{"type", "progress"}, {"data", std::string(1000, 'x')}});
  // Counts 40 + 0 + 2 = 42 and stands first, so the 600,000 bytes or more that end up in the body
  // push it out of a 512 KiB tail.
  std::string body = usage_line(40, 0, 2);
  while (body.size() < 600'000) body += filler;
  write_file(t, body);
  auto ctx = term_meta::transcript_context(s.config, id, std::string("/w"));
  EXPECT_EQ(ctx.context_tokens, 42u);
  ASSERT_TRUE(ctx.last_active_ms.has_value());

  // Replaced by a file of the same size and modification time: the cache
  // cannot tell, and keeps its answer.
  struct stat st;
  ASSERT_EQ(stat(t.c_str(), &st), 0);
  // Would count 92 if it were read, so an answer of 42 can only come from the cache. Spaces before
  // the final newline bring it to the old size.
  std::string same = usage_line(90, 0, 2);
  same += std::string(body.size() - same.size() - 1, ' ') + "\n";
  ASSERT_EQ(same.size(), body.size());
  write_file(t, same);
  // The times are copied back with their nanoseconds, since whole seconds alone could differ from
  // what the cache remembers.
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, t.c_str(), times, 0), 0);
  EXPECT_EQ(term_meta::transcript_context(s.config, id, std::string("/w")).context_tokens, 42u);

  // Any change of size is read again.
  append_file(t, usage_line(1, 2, 3));
  EXPECT_EQ(term_meta::transcript_context(s.config, id, std::string("/w")).context_tokens, 6u);
  EXPECT_EQ(term_meta::transcript_context(s.config, "ffffffff", std::string("/w")).context_tokens, std::nullopt);
}

TEST(ContextSize, CacheIsEmptiedAtItsLimit) {
  FakeSystem s;
  for (int i = 0; i < 70; ++i) {
    std::string id = "aaaaaaaa-" + std::to_string(1000 + i);
    // Counts start at 1 because a usage of zero is passed over, and they differ per session so
    // that a mixed-up cache entry would show.
    write_file(s.config / "projects" / "-w" / (id + ".jsonl"), usage_line(i + 1, 0, 0));
    EXPECT_EQ(term_meta::transcript_context(s.config, id, std::string("/w")).context_tokens, uint64_t(i + 1));
    auto g = term_meta::CTX_CACHE.lock_ignore_poison();
    EXPECT_LE((*g).size(), term_meta::kCacheLimit);
  }
}
