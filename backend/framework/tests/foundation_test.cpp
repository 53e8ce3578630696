// The small shared modules every folder builds on: error kinds, UTF-8 text,
// the atomic writer and the message depth limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "framework/fs.h"
#include "framework/page_protocol.h"
#include "framework/result.h"
#include "framework/tests/scratch_dir.h"
#include "framework/text.h"

namespace {

namespace fsys = std::filesystem;

fw::Status fails_with(fw::ErrorKind kind) { return fw::err(kind, "no"); }
// The failure crosses from a Status into a Result<int>: ZK_TRY returns it as a plain Err, which
// converts to either type, so kind and text survive the change of value type.
fw::Result<int> passes_on(fw::ErrorKind kind) {
  ZK_TRY(fails_with(kind));
  return 1;
}

TEST(Errors, TheKindTravelsWithTheText) {
  auto r = passes_on(fw::ErrorKind::NotFound);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), fw::ErrorKind::NotFound);
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(fw::Status(fw::err("plain")).kind(), fw::ErrorKind::Other);

  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  auto missing = fw::read_file(fsys::path(dir) / "none");
  EXPECT_EQ(missing.kind(), fw::ErrorKind::NotFound);
  // The folder exists, so this must not count as NotFound: callers that treat a missing file as
  // normal would otherwise hide a real read error.
  auto folder = fw::read_file(dir);
  EXPECT_EQ(folder.kind(), fw::ErrorKind::Io) << folder.error();
  fsys::remove_all(dir);
}

// The one read-to-end loop: a pipe fed in pieces arrives whole, the limit
// stops a reader that would hold too much, a bad descriptor says why.
TEST(ReadToEnd, WholeStreamLimitAndErrors) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(p[0]);
    // Three chunks of 70000 bytes are more than a pipe holds by default on Linux (65536), so the
    // child blocks until the parent reads and the stream cannot arrive in one read.
    std::string chunk(70000, 'x');
    for (int i = 0; i < 3; ++i)
      if (::write(p[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) _exit(1);
    // _exit ends the forked child without running the exit handlers and stdio buffers it shares by
    // copy with the test process.
    _exit(0);
  }
  ::close(p[1]);
  // The parent's write end had to be closed first, or the pipe would never report its end and the
  // read would hang. The text already in the string checks that reading appends: 5 + 210000 bytes
  // in the end.
  std::string out = "kept:";
  EXPECT_EQ(fw::read_to_end(p[0], out), 0);
  ::close(p[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(out.size(), 5u + 3 * 70000u);
  EXPECT_EQ(out.substr(0, 5), "kept:");

  char dir[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const fsys::path file = fsys::path(dir) / "f";
  // The temporary stream closes at the end of this statement, so all 100 bytes are in the file
  // before it is read.
  std::ofstream(file) << std::string(100, 'a');
  // The limit is inclusive: 100 bytes pass a limit of 100 and fail one of 99, with an error
  // instead of a shortened text.
  EXPECT_EQ(fw::read_file(file, 100).value().size(), 100u);
  auto over = fw::read_file(file, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().find("too large"), std::string::npos) << over.error();
  std::string none;
  EXPECT_EQ(fw::read_to_end(-1, none), EBADF);
  fsys::remove_all(dir);
}

TEST(Text, ParseU32TakesOnlyAWholeNumber) {
  struct Case {
    std::string_view text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"0", true, 0},          {"4242", true, 4242},      {"+17", true, 17},      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0}, {"", false, 0},          {"+", false, 0},        {"-1", false, 0},
      {"12a", false, 0},       {" 12", false, 0},        {"12 ", false, 0},      {"++1", false, 0},
  };
  for (const auto& c : cases) {
    // No accepted row has the value 99, so a parse that reports success without storing its number
    // is caught. What a failed parse leaves in v is not checked.
    uint32_t v = 99;
    EXPECT_EQ(text::parse_u32(c.text, v), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(v, c.value) << c.text;
  }
}

// Each invalid piece becomes one U+FFFD (EF BF BD). E2 82 is the proper start of a character and
// counts as one piece, but ED cannot be followed by A0, so the three surrogate bytes are replaced
// one by one. The literal "a\xFF" "b" is split because b is a hex digit and would join the escape.
TEST(Text, OneSetOfUtf8Rules) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xED\x95\x9C\xEA\xB8\x80", true, "\xED\x95\x9C\xEA\xB8\x80"},
      {"a\xFF" "b", false, "a\xEF\xBF\xBD" "b"},
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // an overlong form
      {"\xE2\x82", false, "\xEF\xBF\xBD"},                              // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(text::lossy_utf8(c.bytes), c.lossy) << c.bytes;
    // Decoding to characters follows the same rules: written back, the
    // characters are the lossy text.
    std::string again;
    for (char32_t ch : text::decode_lossy(c.bytes)) text::append_utf8(again, ch);
    EXPECT_EQ(again, c.lossy) << c.bytes;
  }
}

TEST(Text, CharactersAndTheirBytes) {
  EXPECT_EQ(text::decode_lossy("a\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80"), U"a\u00E9\uD55C\U0001F600");
  EXPECT_EQ(text::decode_lossy("\xE2\x82z"), U"\uFFFDz") << "a cut-short sequence is one character";
  std::string out;
  // These are the values on both sides of each change in encoded length: 7F takes one byte, 80 to
  // 7FF two, 800 to FFFF three, and 10000 to 10FFFF four.
  for (char32_t c : {U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) text::append_utf8(out, c);
  EXPECT_EQ(out, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  out.clear();
  text::append_utf8(out, 0xD800);
  text::append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD") << "no surrogate and nothing above U+10FFFF is written";
}

// In s the three-byte character fills offsets 2 to 4 and c sits at 5, for a size of 6.
// char_boundary rounds an offset inside the character down to 2, next_char_start rounds it up to
// 5, and take_chars counts characters, so 3 of them are 5 bytes.
TEST(Text, CutsAtACharacterBoundary) {
  const std::string s = "ab\xED\x95\x9C" "c";  // a, b, a three-byte character, c
  EXPECT_EQ(text::char_boundary(s, 100), s.size());
  EXPECT_EQ(text::char_boundary(s, 2), 2u);
  EXPECT_EQ(text::char_boundary(s, 3), 2u) << "never inside the character";
  EXPECT_EQ(text::char_boundary(s, 4), 2u);
  EXPECT_EQ(text::char_boundary(s, 5), 5u);
  EXPECT_EQ(text::char_boundary("\xFF\xFF", 1), 1u) << "an invalid byte is a character of its own";
  EXPECT_EQ(text::take_chars(s, 3), "ab\xED\x95\x9C");
  // From the front: a cut never leaves the tail of a character behind.
  EXPECT_EQ(text::next_char_start(s, 2), 2u);
  EXPECT_EQ(text::next_char_start(s, 3), 5u);
  EXPECT_EQ(text::next_char_start(s, 4), 5u);
  EXPECT_EQ(text::next_char_start(s, 6), 6u);
  EXPECT_EQ(text::next_char_start("a\x80\x80", 1), 3u) << "stray continuation bytes are skipped to the end";
}

TEST(ScratchDir, LeavesNothingBehindAndTouchesNothingOutside) {
  zk_test::ScratchDir outside("zk-scratch-outside");
  ASSERT_FALSE(outside.path().empty());
  std::ofstream(outside.path() / "keep") << "kept";
  // Declared outside the block so that the path can still be checked after the ScratchDir is
  // destroyed.
  fsys::path made;
  {
    zk_test::ScratchDir dir("zk-scratch");
    made = dir.path();
    ASSERT_FALSE(made.empty());
    EXPECT_TRUE(fsys::is_directory(made));
    EXPECT_NE(made, outside.path());
    fsys::create_directories(made / "a" / "b");
    std::ofstream(made / "a" / "b" / "file") << "x";
    // A recursive removal must delete this link itself; going through it would empty the outside
    // folder and take the file "keep" with it.
    fsys::create_directory_symlink(outside.path(), made / "link");
  }
  EXPECT_FALSE(fsys::exists(made));
  EXPECT_TRUE(fsys::exists(outside.path() / "keep")) << "the removal followed a link out of the folder";
}

TEST(AtomicWrite, NeverFollowsWhatIsPlantedBesideTheTarget) {
  char dir[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const fsys::path d(dir);
  {
    std::ofstream(d / "victim") << "mine";
  }
  // A writer that opened one of these predictable names for its temporary file would write through
  // the link, and the victim would then hold "secret".
  for (const char* name : {"state.json.tmp", ".state.json.tmp", "state.tmp"}) fsys::create_symlink(d / "victim", d / name);
  ASSERT_TRUE(fw::atomic_write(d / "state.json", "secret", 0600).ok());
  std::ifstream v(d / "victim");
  std::string got((std::istreambuf_iterator<char>(v)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "mine");
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and report a regular file even
  // if state.json were one.
  ASSERT_EQ(::lstat((d / "state.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fsys::remove_all(d);
}

TEST(AtomicWrite, SaysWhichStepFailed) {
  char dir[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const fsys::path d(dir);
  // No folder to create the temporary file in.
  auto f = fw::atomic_write_steps(d / "missing" / "state.json", "x");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->step, fw::WriteStep::CreateTemp);
  EXPECT_EQ(f->error, ENOENT);
  // A folder where the target should be: everything up to the rename works.
  fsys::create_directories(d / "taken" / "inside");
  // A regular file cannot be renamed over a directory, so the temporary file is written in full
  // and only the last step fails.
  f = fw::atomic_write_steps(d / "taken", "x");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->step, fw::WriteStep::Rename);
  EXPECT_EQ(f->path, d / "taken");
  auto st = fw::atomic_write(d / "taken", "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.kind(), fw::ErrorKind::Io);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves open the
  // reason that follows it.
  EXPECT_EQ(st.error().rfind("rename " + (d / "taken").string() + ": ", 0), 0u) << st.error();
  // Nothing is left behind by a failed write.
  for (const auto& e : fsys::directory_iterator(d))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
  EXPECT_FALSE(fw::atomic_write_steps(d / "fine", "x")) << "success reports no step";
  fsys::remove_all(d);
}

TEST(AtomicWrite, RemovesWhatADeadWriterLeftWhateverItsAge) {
  char dir[] = "/tmp/zk.XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const fsys::path d(dir);
  // A pid that is surely gone: a child that has been reaped.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);
  // The name carries the target's file name and the writer's pid. The three files differ in just
  // those parts: same target with a dead pid, same target with this process's own pid, and another
  // target with the dead pid. Only the first may go.
  const auto dead = d / (".state.json.tmp." + std::to_string(gone) + ".0.abc");
  const auto live = d / (".state.json.tmp." + std::to_string(getpid()) + ".99.abc");  // a writer at work
  const auto other = d / (".other.json.tmp." + std::to_string(gone) + ".0.abc");      // another file's
  for (const auto& p : {dead, live, other}) std::ofstream(p) << "half";
  ASSERT_TRUE(fw::atomic_write(d / "state.json", "whole").ok());
  EXPECT_FALSE(fsys::exists(dead)) << "a fresh leftover of a dead writer is removed";
  EXPECT_TRUE(fsys::exists(live)) << "a live writer's file is left alone";
  EXPECT_TRUE(fsys::exists(other));
  fsys::remove_all(d);
}

TEST(Messages, NestingHasALimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is still allowed. The far deeper text must come back as an ordinary error,
  // not exhaust the stack in a recursive parser.
  EXPECT_TRUE(fw::parse_message(nested(fw::kMaxMessageDepth)).ok());
  auto deep = fw::parse_message(nested(48000));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "invalid IPC message: nested deeper than 512 levels");
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(fw::parse_message("{\"a\":\"" + std::string(2000, '[') + "\\\"\"}").ok());
  EXPECT_EQ(fw::parse_message("{").error(), "invalid IPC message: not JSON");
}

}  // namespace
