/*
 * Checks how zebview URLs are answered from granted files: which URLs find a grant, which bytes
 * and headers go out, and when a grant stops working. A test writes a file, opens a preview for it
 * at the fixed instant t0_, and asks zebview::respond for the reply at a chosen time after that,
 * so expiry is reached without waiting. Those calls run on the test's own thread against the
 * fixture's state; the last test goes through zebview::serve, which answers by callback from
 * another thread.
 */
#include "terminal/zebview.h"

#include <future>

#include "temp_home.h"
#include "terminal/file_preview.h"

namespace files_test {
namespace {

constexpr uint64_t k20MiB = 20971520;
constexpr uint64_t k8MiB = 8388608;

class Zebview : public TempHome {
 protected:
  std::string grant(const fs::path& path) {
    auto url = file_preview::preview_open(state_, path.string(), t0_);
    EXPECT_TRUE(url) << url.error();
    return url ? *url : std::string();
  }
  // Without `range` no Range header is sent at all, which differs from sending one that can't be
  // read: that is a 416.
  fw::SchemeResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt,
                         std::string method = "GET", std::chrono::seconds after = std::chrono::seconds(1)) {
    fw::SchemeRequest r;
    r.method = std::move(method);
    r.uri = uri;
    if (range) r.headers.emplace_back("Range", *range);
    return zebview::respond(state_, r, t0_ + after);
  }
  static std::string header(const fw::SchemeResponse& r, const std::string& name) {
    // The marker keeps an absent header apart from an empty one. Names must match exactly.
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "(none)";
  }

  file_preview::PreviewState state_;
  file_preview::Clock::time_point t0_ = file_preview::Clock::now();
};

TEST_F(Zebview, UrlForms) {
  std::string url = grant(write(home_ / "a.png", "PNG"));
  std::string token = url.substr(url.rfind('/') + 1);
  std::string upper = token;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string uri;
    int status;
  };
  // The host and the query play no part in finding the grant; the path has to be the token
  // exactly, case included.
  const Case cases[] = {
      {url, 200},
      {url + "?t=1", 200},
      {"zebview://other-host/" + token, 200},
      {url + "/", 404},
      {"zebview://localhost/" + upper, 404},
      {"zebview://localhost/" + token.substr(1), 404},
      {"zebview://localhost/" + std::string(32, 'g'), 404},
      {"zebview://localhost", 404},
      {"zebview://localhost/x/" + token, 404},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.uri).status, c.status) << c.uri;
  EXPECT_EQ(get(url, std::nullopt, "POST").status, 405);
  // The grant comes before the method: POST to an unknown token is 404, to a live one 405.
  EXPECT_EQ(get("zebview://localhost/" + std::string(32, 'a'), std::nullopt, "POST").status, 404);
}

TEST_F(Zebview, WholeFileHeadersInOrder) {
  auto r = get(grant(write(home_ / "a.png", "PNGDATA")));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PNGDATA");
  // Headers compare as a sequence, so a changed order fails as well as a changed value.
  EXPECT_EQ(r.headers, (fw::Headers{{"Cache-Control", "no-store"},
                                    {"X-Content-Type-Options", "nosniff"},
                                    {"Content-Type", "image/png"},
                                    {"Content-Length", "7"},
                                    {"Accept-Ranges", "bytes"},
                                    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}}));
  auto missing = get("zebview://localhost/" + std::string(32, '0'));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.headers, (fw::Headers{{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}));
}

TEST_F(Zebview, RangesOnASmallFile) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 10);
  std::string url = grant(write(home_ / "song.mp3", bytes));
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  // Ends past the file are cut to its last byte, so 98-1000 becomes 98-99, and a plus sign before
  // a number is accepted. Malformed or reversed ranges and lists of ranges are 416, not the whole
  // file. The row of nines is larger than 64 bits can hold and must not wrap to a small offset.
  const Case cases[] = {
      {"bytes=-500", 206, "bytes 0-99/100", bytes},
      {"bytes=-10", 206, "bytes 90-99/100", bytes.substr(90)},
      {"bytes=0-0", 206, "bytes 0-0/100", bytes.substr(0, 1)},
      {"bytes=10-", 206, "bytes 10-99/100", bytes.substr(10)},
      {"bytes=+5-+6", 206, "bytes 5-6/100", bytes.substr(5, 2)},
      {"bytes=98-1000", 206, "bytes 98-99/100", bytes.substr(98)},
      {"bytes=100-", 416, "bytes */100", ""},
      {"bytes=50-10", 416, "bytes */100", ""},
      {"bytes=-0", 416, "bytes */100", ""},
      {"bytes=0-1,4-5", 416, "bytes */100", ""},
      {"bytes= 0-1", 416, "bytes */100", ""},
      {"Bytes=0-1", 416, "bytes */100", ""},
      {"bytes=+-1", 416, "bytes */100", ""},
      {"bytes=-", 416, "bytes */100", ""},
      {"bytes=5", 416, "bytes */100", ""},
      {"bytes=0-1-2", 416, "bytes */100", ""},
      {"bytes=99999999999999999999-", 416, "bytes */100", ""},
      {"bytes=0-1\x7f", 416, "bytes */100", ""},
  };
  for (const auto& c : cases) {
    auto r = get(url, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    if (c.status == 206) EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.body.size())) << c.range;
  }
}

TEST_F(Zebview, LargeMediaIsServedAtMost8MiBAtATime) {
  // The files are sparse, so their 20 MiB take almost no disk space.
  std::string video = grant(sized(home_ / "movie.mp4", k20MiB, "ftyp"));
  std::string image = grant(sized(home_ / "big.png", k20MiB, "\x89PNG"));
  std::string audio = grant(sized(home_ / "big.mp3", k20MiB, "ID3"));

  auto r = get(video, "bytes=0-");
  EXPECT_EQ(r.status, 206);
  // The end is inclusive: 8388608 bytes from 0 stop at 8388607.
  EXPECT_EQ(header(r, "Content-Range"), "bytes 0-8388607/20971520");
  EXPECT_EQ(header(r, "Content-Length"), "8388608");
  EXPECT_EQ(r.body.size(), k8MiB);
  EXPECT_EQ(r.body.substr(0, 4), "ftyp");

  r = get(video, "bytes=20000000-");
  // Only 971520 bytes remain from here, less than 8 MiB, so the range runs to the end.
  EXPECT_EQ(header(r, "Content-Range"), "bytes 20000000-20971519/20971520");

  // The image is sent whole, without the 8 MiB limit. Audio without a Range header gets its first
  // 8 MiB as a 206, while HEAD reports the full size with 200.
  r = get(image);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), k20MiB);
  EXPECT_EQ(header(r, "Content-Range"), "(none)");

  r = get(audio);
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body.size(), k8MiB);
  EXPECT_EQ(header(r, "Content-Range"), "bytes 0-8388607/20971520");

  r = get(audio, std::nullopt, "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Length"), "20971520");
  EXPECT_EQ(r.body, "");
}

TEST_F(Zebview, EmptyAndGrowingFiles) {
  std::string empty = grant(write(home_ / "empty.mp4", ""));
  auto r = get(empty);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Length"), "0");
  r = get(empty, "bytes=0-");
  // An empty file has no byte 0, so even an open range from 0 can't be satisfied.
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(header(r, "Content-Range"), "bytes */0");

  auto path = write(home_ / "grow.wav", "0123456789");
  std::string url = grant(path);
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the request. The size that counts is the one at the request, not at the grant: 20 - 5 leaves
  // 15 bytes.
  std::ofstream(path, std::ios::app) << "abcdefghij";
  r = get(url, "bytes=5-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(header(r, "Content-Range"), "bytes 5-19/20");
  EXPECT_EQ(r.body, "56789abcdefghij");
}

TEST_F(Zebview, TheGrantedDescriptorIsServedNotThePath) {
  auto path = write(home_ / "a.gif", "first");
  std::string url = grant(path);
  // The grant holds an open descriptor, which keeps the removed file's data alive; the file
  // written afterwards under the same name is another one.
  fs::remove(path);
  EXPECT_EQ(get(url).body, "first");
  write(path, "second");
  EXPECT_EQ(get(url).body, "first");
}

TEST_F(Zebview, GrantsExpireAfterTenMinutes) {
  std::string url = grant(write(home_ / "a.png", "x"));
  EXPECT_EQ(get(url, std::nullopt, "GET", std::chrono::seconds(599)).status, 200);
  EXPECT_EQ(get(url, std::nullopt, "GET", std::chrono::seconds(601)).status, 404);
  // The expired grant was purged by that request: an earlier instant finds nothing.
  EXPECT_EQ(get(url).status, 404);
}

TEST_F(Zebview, APoisonedFileLockIs500) {
  std::string url = grant(write(home_ / "a.png", "x"));
  {
    // The block lets go of the grants lock before get needs it.
    auto grants = state_.grants.lock_ignore_poison();
    grants->begin()->second.file->lock_ignore_poison().poison();
  }
  EXPECT_EQ(get(url).status, 500);
  // A poisoned grants lock reads as no grant, hence 404, while a poisoned file lock alone is a
  // 500.
  state_.grants.lock_ignore_poison().poison();
  EXPECT_EQ(get(url).status, 404);
}

TEST_F(Zebview, TheHandlerAnswersOnceFromItsOwnThread) {
  std::string url = grant(write(home_ / "a.png", "abc"));
  std::promise<fw::SchemeResponse> answered;
  auto caller = std::this_thread::get_id();
  std::thread::id responder;
  fw::SchemeRequest r;
  r.uri = url;
  // state_ is a member of the fixture, so the pointer's deleter does nothing.
  auto state = std::shared_ptr<file_preview::PreviewState>(&state_, [](auto*) {});
  // set_value throws when called a second time. `responder` is written before it, so the thread id
  // is visible once the future has delivered.
  zebview::serve(state, r, [&](fw::SchemeResponse resp) {
    responder = std::this_thread::get_id();
    answered.set_value(std::move(resp));
  });
  auto fut = answered.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(fut.get().body, "abc");
  EXPECT_TRUE(responder != caller);
}

}  // namespace
}  // namespace files_test
