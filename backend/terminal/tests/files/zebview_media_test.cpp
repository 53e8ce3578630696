/*
 * Checks the loopback HTTP server that gives granted video and audio files an address, and the
 * parser for its request heads. A test writes a file into the private HOME, gets a grant for it,
 * trades the grant's URL for an http one through url_for, and sends hand-written requests to that
 * port. Grants and server share one preview state, so what a test grants is what the server looks
 * up. Further tests cover slow clients, the deadline for a head, and the end of listening.
 */
#include "terminal/zebview_media.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>
#include <regex>

#include "temp_home.h"
#include "terminal/file_preview.h"
#include "terminal/zebview_http.h"

namespace files_test {
namespace {

// Header names stay as the server spelled them, and an absent one reads as empty through [].
// Status 0 means no reply was parsed.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one raw request and reads the reply to the end of the connection.
Reply round_trip(uint16_t port, const std::string& raw) {
  Reply r;
  int fd = connect_to(port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return r;
  EXPECT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), static_cast<ssize_t>(raw.size()));
  std::string in;
  char buf[65536];
  // The server has to close the connection after its reply: the loop ends when recv returns 0 at
  // the close, or a negative value on an error.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<size_t>(n));
  ::close(fd);
  auto end = in.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << in;
  if (end == std::string::npos) return r;
  r.body = in.substr(end + 4);
  // The last header line keeps its CRLF, so the loop below finds an end for every line.
  std::string head = in.substr(0, end + 2);
  // In "HTTP/1.1 206" the code starts at index 9, after eight characters of version and a space.
  r.status = std::stoi(head.substr(9, 3));
  for (size_t pos = head.find("\r\n") + 2; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    auto colon = line.find(": ");
    r.headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = eol + 2;
  }
  return r;
}

// Names match in any case, blanks and tabs around a value are cut, and a header with an empty
// value is found as "" where an absent one gives nullptr.
TEST(ZebviewHttp, RequestHeads) {
  auto head = zebview::parse_request_head("GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:9\r\nrange:\tbytes=0- \r\nX-Empty:\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/a?b");
  ASSERT_NE(zebview::find_header(*head, "Range"), nullptr);
  EXPECT_EQ(*zebview::find_header(*head, "Range"), "bytes=0-");
  EXPECT_EQ(*zebview::find_header(*head, "x-empty"), "");
  EXPECT_EQ(zebview::find_header(*head, "Cookie"), nullptr);
  // In order: another version, no version, no method, two spaces, a header without a colon, one
  // without a name, no closing blank line, and nothing at all.
  for (std::string_view bad : {"GET / HTTP/2\r\n\r\n", "GET /\r\n\r\n", " / HTTP/1.1\r\n\r\n", "GET  / HTTP/1.1\r\n\r\n",
                               "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "GET / HTTP/1.1\r\n: v\r\n\r\n",
                               "GET / HTTP/1.1\r\nHost: x\r\n", ""})
    EXPECT_FALSE(zebview::parse_request_head(bad)) << bad;
}

class ZebviewMedia : public TempHome {
 protected:
  std::string grant(const fs::path& path, file_preview::Clock::time_point at = file_preview::Clock::now()) {
    auto url = file_preview::preview_open(*state_, path.string(), at);
    EXPECT_TRUE(url) << url.error();
    return url ? *url : std::string();
  }
  // "/<token>" and the port of a media URL.
  static std::pair<uint16_t, std::string> split(const std::string& url) {
    // The whole URL must match, with 64 lowercase hex digits as the token. The path keeps its
    // leading slash, ready for a request line.
    std::smatch m;
    EXPECT_TRUE(std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{64}))"))) << url;
    return {static_cast<uint16_t>(std::stoi(m[1])), m[2]};
  }
  // `extra` holds complete header lines, each with its CRLF, because the blank line that ends the
  // head is added right behind it.
  static std::string get(const std::string& path, uint16_t port, const std::string& extra = {},
                         const std::string& method = "GET") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
  }

  // Declared before server_, which is built from it: members are initialised in this order and
  // destroyed in reverse.
  std::shared_ptr<file_preview::PreviewState> state_ = std::make_shared<file_preview::PreviewState>();
  zebview::MediaServer server_{state_};
};

TEST_F(ZebviewMedia, OneRandomTokenPerVideoOrAudioGrant) {
  std::string video = grant(write(home_ / "clip.mp4", "ftypmp4"));
  std::string audio = grant(write(home_ / "song.mp3", "ID3"));
  EXPECT_EQ(server_.port(), 0) << "nothing listens before the first media URL";
  auto a = server_.url_for(video);
  ASSERT_TRUE(a) << a.error();
  auto [port, path] = split(*a);
  EXPECT_EQ(port, server_.port());
  EXPECT_EQ(*server_.url_for(video), *a) << "the same grant keeps its URL";
  auto b = server_.url_for(audio);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(split(*b).second, path);
  EXPECT_EQ(path.find(video.substr(video.rfind('/') + 1)), std::string::npos) << "the grant token is not in the URL";

  std::string image = grant(write(home_ / "a.png", "PNG"));
  struct Case {
    std::string url;
    const char* error;
  };
  // The errors are compared word for word. The first says that only video and audio files get a
  // playback address, the other that the permission is missing or expired.
  const Case refused[] = {
      {image, "영상과 소리 파일만 재생 주소를 받을 수 있습니다"},
      {"zebview://localhost/" + std::string(32, '0'), "미리보기 허가가 없거나 만료되었습니다"},
      {"zebview://localhost/" + video.substr(video.rfind('/') + 1) + "/", "미리보기 허가가 없거나 만료되었습니다"},
      {"http://127.0.0.1/" + std::string(32, '0'), "미리보기 허가가 없거나 만료되었습니다"},
  };
  for (const auto& c : refused) {
    auto r = server_.url_for(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST_F(ZebviewMedia, AnswersLikeTheSchemeOverLoopback) {
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('0' + i % 10);
  auto url = server_.url_for(grant(write(home_ / "clip.webm", bytes)));
  ASSERT_TRUE(url) << url.error();
  auto [port, path] = split(*url);

  Reply whole = round_trip(port, get(path, port));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes);
  EXPECT_EQ(whole.headers["Content-Type"], "video/webm");
  EXPECT_EQ(whole.headers["Content-Length"], "100");
  EXPECT_EQ(whole.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(whole.headers["Cache-Control"], "no-store");

  // The query is not part of the token, so the grant is still found. Both ends of a range count:
  // 10-19 is ten bytes.
  Reply part = round_trip(port, get(path + "?t=1", port, "Range: bytes=10-19\r\n"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.headers["Content-Range"], "bytes 10-19/100");
  EXPECT_EQ(part.body, bytes.substr(10, 10));

  // A suffix longer than the file shrinks to the file: the last 500 of 100 bytes are 0-99.
  Reply tail = round_trip(port, get(path, port, "range: bytes=-500\r\n"));
  EXPECT_EQ(tail.headers["Content-Range"], "bytes 0-99/100");

  Reply unsatisfiable = round_trip(port, get(path, port, "Range: bytes=100-\r\n"));
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.headers["Content-Range"], "bytes */100");
  EXPECT_EQ(unsatisfiable.headers["Content-Length"], "0");
  EXPECT_EQ(unsatisfiable.body, "");

  Reply head = round_trip(port, get(path, port, {}, "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers["Content-Length"], "100");
  EXPECT_EQ(head.body, "");
}

TEST_F(ZebviewMedia, RefusesWhatNoGrantNames) {
  auto video = grant(write(home_ / "clip.mp4", "ftyp"));
  auto url = server_.url_for(video);
  ASSERT_TRUE(url) << url.error();
  auto [port, path] = split(*url);
  std::string upper = path;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string raw;
    int status;
  };
  // The token has to match exactly. A Host of localhost with the right port, or no Host at all, is
  // answered like an unknown token. A live path with POST gets 405, and a head that can't be
  // parsed 400.
  const Case cases[] = {
      {get("/" + std::string(64, 'a'), port), 404},
      {get(video.substr(video.rfind('/')), port), 404},  // the zebview token itself
      {get(upper, port), 404},
      {get(path + "/", port), 404},
      {"GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n", 404},
      {"GET " + path + " HTTP/1.1\r\n\r\n", 404},
      {get(path, port, {}, "POST"), 405},
      {"nonsense\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(port, c.raw).status, c.status) << c.raw.substr(0, 80);
}

TEST_F(ZebviewMedia, FollowsTheGrantsExpiry) {
  using namespace std::chrono_literals;
  // Granted 700 s ago: still live when the URL was handed out, expired now.
  auto then = file_preview::Clock::now() - 700s;
  // url_for is given its own instant, one second after the grant, and so succeeds. The request
  // comes at the real time, when the grant is 700 s old and past its ten minutes.
  auto url = server_.url_for(grant(write(home_ / "old.mp4", "ftyp"), then), then + 1s);
  ASSERT_TRUE(url) << url.error();
  auto [port, path] = split(*url);
  EXPECT_EQ(round_trip(port, get(path, port)).status, 404);
}

// Clients that open a connection and send their head a byte at a time hold
// a slot each; they must not keep a real request out.
TEST_F(ZebviewMedia, SlowHeadsGiveWayToARealRequest) {
  auto url = server_.url_for(grant(write(home_ / "clip.mp4", "ftypmp4")));
  ASSERT_TRUE(url) << url.error();
  auto [port, path] = split(*url);
  std::vector<int> slow;
  // None of these heads is ever finished, and the sockets stay open until the real reply has
  // arrived.
  for (int i = 0; i < 64; ++i) {
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ::send(fd, "G", 1, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  Reply r = round_trip(port, get(path, port));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ftypmp4");
  for (int fd : slow) ::close(fd);
}

TEST_F(ZebviewMedia, AHeadThatTricklesPastTheDeadlineIsDroppedWithoutAnAnswer) {
  using namespace std::chrono_literals;
  // The setting belongs to no server object, so the test sets 10 s at its end for those that
  // follow.
  zebview::testing::set_head_deadline(300ms);
  auto url = server_.url_for(grant(write(home_ / "clip.mp4", "ftypmp4")));
  ASSERT_TRUE(url) << url.error();
  auto [port, path] = split(*url);
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Each byte comes well within the old per-read time-out; only a deadline
  // for the whole head ends this.
  std::atomic<bool> stop{false};
  // About a hundred bytes at 50 ms each take some five seconds, far beyond the 300 ms allowed.
  std::string head = get(path, port);
  std::thread trickle([&] {
    // Stops two bytes short, so the closing blank line is never completed and there is no finished
    // head to answer.
    for (size_t i = 0; i + 2 < head.size() && !stop; ++i) {
      if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  // The thread must be joined before the descriptor is closed, or it could send to a number that
  // has been given out again.
  stop = true;
  trickle.join();
  ::close(fd);
  zebview::testing::set_head_deadline(10s);
  EXPECT_EQ(got, "");
}

TEST_F(ZebviewMedia, StopsListeningWhenDestroyed) {
  std::string video = grant(write(home_ / "a.mp4", "ftyp"));
  uint16_t port = 0;
  {
    zebview::MediaServer server(state_);
    ASSERT_TRUE(server.url_for(video));
    port = server.port();
    int fd = connect_to(port);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(connect_to(port), -1);
}

}  // namespace
}  // namespace files_test
