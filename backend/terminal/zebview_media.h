// Video and audio of zebview grants over loopback HTTP.
//
// WebKitGTK's media player takes only http, https, file, blob and data
// sources, so a <video> cannot play a zebview URL: it fails before a request
// reaches the scheme. For those elements the viewer asks for this server's URL
// of the same grant instead. The server listens on 127.0.0.1 only, from the
// first such request on; each grant gets its own random 32-byte token, the
// token names nothing but that grant, and a request is answered exactly as the
// zebview scheme answers it (ranges, 206/416, the 8 MiB cap, the grant's
// expiry), through zebview::respond.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>

#include "framework/result.h"
#include "terminal/file_preview_state.h"

namespace zebview {

class MediaServer {
 public:
  explicit MediaServer(std::shared_ptr<file_preview::PreviewState> state);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:<port>/<64 hex digits>" for the live video or audio
  // grant behind `zebview_url`; the same URL for the same grant every time.
  fw::Result<std::string> url_for(std::string_view zebview_url,
                                  file_preview::Clock::time_point now = file_preview::Clock::now());

  // The listening port, 0 before the first URL was handed out.
  uint16_t port() const;

 private:
  struct Core;

  fw::Status listen_once();

  std::shared_ptr<Core> core_;
  std::mutex listen_mu_;  // guards listener_ and acceptor_
  int listener_ = -1;
  std::thread acceptor_;
};

#ifdef ZK_TEST_BUILD
namespace testing {
// How long a connection may take to send its whole request head (10 s).
void set_head_deadline(std::chrono::milliseconds deadline);
}  // namespace testing
#endif

}  // namespace zebview
