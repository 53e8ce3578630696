// The long-running daemon. It serves nothing locally; its one duty is to
// hold the daemon token against the hosted service, when the build names
// one, and to say so plainly when the service rejects it. It starts no
// children, so there are none to end when it stops.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/fs.h"
#include "platform/linux/curl_api.h"

namespace daemon_modes {
namespace {

// How often the token is shown to the service; also the pace of log lines,
// which stays well under one a minute.
constexpr int kCheckSeconds = 600;

std::string service_origin() {
#ifdef ZK_TEST_BUILD
  if (const char* o = std::getenv("ZK_TEST_DAEMON_SERVICE_ORIGIN"); o && *o) return o;
#endif
  return ZK_DAEMON_SERVICE_ORIGIN;
}

void log_line(const char* level, const std::string& text) {
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s %s korvane-daemon: %s\n", stamp, level, text.c_str());
  std::fflush(stderr);
}

enum class Verdict { Accepted, Rejected, Unreachable };

// Asks the service whether it still takes the token: 401 or 403 is a
// rejection, anything else that answers is taken as accepted, no answer is
// neither (tried again next time).
Verdict check_token(const std::string& origin, const std::string& token) {
  const auto& loaded = platform::curl::api();
  if (!loaded) {
    log_line("ERROR", "cannot check the token: " + loaded.error());
    return Verdict::Unreachable;
  }
  const platform::curl::Api& cu = **loaded;
  CURL* curl = cu.easy_init();
  if (!curl) return Verdict::Unreachable;
  std::string url = origin + "/api/auth/agent-status";
  std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = cu.slist_append(nullptr, auth.c_str());
  cu.easy_setopt(curl, CURLOPT_URL, url.c_str());
  cu.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  cu.easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  cu.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  cu.easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  CURLcode rc = cu.easy_perform(curl);
  long status = 0;
  cu.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  cu.slist_free_all(headers);
  cu.easy_cleanup(curl);
  if (rc != CURLE_OK) return Verdict::Unreachable;
  if (status == 401 || status == 403) return Verdict::Rejected;
  return Verdict::Accepted;
}

}  // namespace

int serve(const Env& env) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string origin = service_origin();
  log_line("INFO", "started (pid " + std::to_string(::getpid()) + ")" +
                       (origin.empty() ? "; no hosted service configured, working offline" : ""));
  for (;;) {
    if (!origin.empty()) {
      auto text = fw::read_file(env.home / ".aikorvane" / "token", 64 * 1024);
      std::string token = text ? std::string(trim(*text)) : std::string();
      if (!token.empty()) {
        if (check_token(origin, token) == Verdict::Rejected) {
          std::fprintf(stderr, "DAEMON_AUTH_FAILED\n");
          std::fflush(stderr);
          return 3;
        }
      }
    }
    timespec wait{origin.empty() ? 24 * 3600 : kCheckSeconds, 0};
    int sig = sigtimedwait(&stop, nullptr, &wait);
    if (sig > 0) {
      log_line("INFO", std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP"));
      return 0;
    }
  }
}

}  // namespace daemon_modes
