#include "framework/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/fd.h"

namespace {

namespace fsys = std::filesystem;
using Got = fw::LineReader::Got;

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk-lines.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fsys::remove_all(dir_); }
  fw::Fd file_with(const std::string& bytes) {
    const auto path = dir_ / "f";
    std::ofstream(path, std::ios::binary) << bytes;
    return fw::Fd::open_read(path);
  }
  fsys::path dir_;
};

// A buffer of 4 bytes, so lines cross buffers.
TEST_F(LineReaderTest, ReadLineStopsAtTheLineFeedTheCapOrTheEnd) {
  struct Case {
    std::string bytes;
    uint64_t window;
    size_t max;
    Got got;
    std::string line;
  } cases[] = {
      {"hello\nworld\n", UINT64_MAX, 100, Got::Line, "hello\n"},
      {"hello\n", UINT64_MAX, 6, Got::Line, "hello\n"},     // the line feed is the last byte allowed
      {"hello world\n", UINT64_MAX, 5, Got::TooLong, "hello"},
      {"partial", UINT64_MAX, 100, Got::End, "partial"},  // a line still being written
      {"", UINT64_MAX, 100, Got::End, ""},
      {"hello world\n", 5, 100, Got::End, "hello"},  // bytes appended after the scan began are not read
  };
  for (const auto& c : cases) {
    fw::Fd fd = file_with(c.bytes);
    ASSERT_TRUE(fd.ok());
    fw::LineReader r(fd.get(), c.window, 4);
    std::string out = "left over";
    EXPECT_EQ(r.read_line(out, c.max), c.got) << c.bytes;
    EXPECT_EQ(out, c.line) << c.bytes;
  }
}

TEST_F(LineReaderTest, SkipLinePassesOverTheRestOfALongLineInPieces) {
  const std::string long_line(50, 'x');
  fw::Fd fd = file_with(long_line + "\nnext\n");
  fw::LineReader r(fd.get(), UINT64_MAX, 4);
  std::string head;
  ASSERT_EQ(r.read_line(head, 10), Got::TooLong);
  std::string seen;
  uint64_t passed = head.size();
  EXPECT_EQ(r.skip_line(passed, [&](std::string_view piece) { seen += piece; }, [] { return false; }), Got::Line);
  EXPECT_EQ(head + seen, long_line);  // the line feed is not handed over
  EXPECT_EQ(passed, long_line.size() + 1);  // but it is counted
  std::string next;
  EXPECT_EQ(r.read_line(next, 100), Got::Line);
  EXPECT_EQ(next, "next\n");
}

TEST_F(LineReaderTest, SkipLineStopsWhenTimeRunsOutOrTheFileEnds) {
  fw::Fd fd = file_with(std::string(20, 'y'));
  fw::LineReader r(fd.get(), UINT64_MAX, 4);
  int reads_allowed = 2;
  uint64_t passed = 0;
  const auto ignore = [](std::string_view) {};
  EXPECT_EQ(r.skip_line(passed, ignore, [&] { return reads_allowed-- <= 0; }), Got::TooLong);
  EXPECT_EQ(passed, 8u);  // two buffers, then time ran out before the third read
  EXPECT_EQ(r.skip_line(passed, ignore, [] { return false; }), Got::End);
  EXPECT_EQ(passed, 20u);
}

TEST_F(LineReaderTest, AReadErrorIsReportedNotTakenForTheEnd) {
  // Reading a folder fails with EISDIR.
  fw::Fd fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd.ok());
  std::string out;
  uint64_t passed = 0;
  EXPECT_EQ(fw::LineReader(fd.get(), UINT64_MAX, 4).read_line(out, 100), Got::Failed);
  EXPECT_EQ(fw::LineReader(fd.get(), UINT64_MAX, 4).skip_line(passed, [](std::string_view) {}, [] { return false; }),
            Got::Failed);
}

// The read end of a pipe sees its end only once every write end is closed.
TEST(Fd, ClosesWhatItOwnsAndHandsOverOwnership) {
  int raw[2];
  ASSERT_EQ(::pipe2(raw, O_CLOEXEC), 0);
  fw::Fd read_end(raw[0]);
  int kept = -1;
  {
    fw::Fd a(raw[1]);
    fw::Fd b = std::move(a);
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.get(), raw[1]);
    kept = ::dup(b.get());
    fw::Fd c(kept);
    EXPECT_EQ(c.release(), kept);
    EXPECT_FALSE(c);
  }
  // b closed its end; the released copy is still open and writable.
  ASSERT_EQ(::write(kept, "x", 1), 1);
  ::close(kept);
  char buf[2];
  EXPECT_EQ(::read(read_end.get(), buf, sizeof buf), 1);
  EXPECT_EQ(::read(read_end.get(), buf, sizeof buf), 0);
}

}  // namespace
