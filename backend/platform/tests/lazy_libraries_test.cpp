// libcurl and libsecret are opened on first use, not at start: a process
// that makes no HTTP request and reaches no keyring maps neither, a request
// opens libcurl and is answered as before, and a library that cannot be
// opened fails the request or the keyring look-up as a value with one line
// of text (the file stores still answer). Each case runs in a process of its
// own (the death test's), since a library stays open once opened and the
// outcome of the first opening is kept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/http_client.h"
#include "platform/keychain.h"
#include "platform/tests/keychain_home.h"
#include "testing/http_fake.h"

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace kc = platform::keychain;

bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + name) != std::string::npos) return true;
  return false;
}

const char* const kCurl = "libcurl.so";
const char* const kSecret = "libsecret-1.so";

void write_private(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

// Collects failures, one a line, for the death test's child to print.
struct Checks {
  std::string failures;
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
  [[noreturn]] void finish(const fs::path& home) {
    std::fprintf(stderr, "%s", failures.c_str());
    fs::remove_all(home);
    std::_Exit(failures.empty() ? 0 : 1);
  }
};

class LazyLibraries : public KeychainHome {
 protected:
  void SetUp() override {
    KeychainHome::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  fs::path credentials() const { return home_ / ".zeb-korvane" / "credentials"; }
};

}  // namespace

TEST_F(LazyLibraries, OpenedOnlyByTheFirstRequestOrKeyringLookUp) {
  EXPECT_EXIT(
      {
        Checks check;
        check(!mapped(kCurl), "libcurl is mapped at start");
        check(!mapped(kSecret), "libsecret is mapped at start");

        // Without a session bus a look-up ends at the file stores.
        write_private(credentials() / kc::credential_file_name("svc", "a"), "from the file");
        kc::Lookup r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::seconds(60));
        check(r.found() && r.secret == "from the file", "no bus, file store: " + r.message);
        check(!kc::list_items().error, "no bus, listing");
        check(!mapped(kSecret), "a look-up without a session bus mapped libsecret");
        check(!mapped(kCurl), "a keyring look-up mapped libcurl");

        http_fake::Server server(home_ / "http");
        server.script(nlohmann::json::array({{{"status", 200}, {"body", "answered"}}}));
        http::Request q;
        q.url = server.origin(false) + "/first";
        q.protocols = "http";
        http::Response resp = http::send(q);
        check(resp.ok() && resp.status == 200 && resp.body == "answered", "first request: " + resp.message);
        check(mapped(kCurl), "libcurl is not mapped after a request");
        check(!mapped(kSecret), "a request mapped libsecret");

#ifdef ZK_HAVE_LIBSECRET
        // A bus address with nothing behind it: libsecret is opened, cannot
        // connect, and the file store answers as before.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-bus").string()).c_str(), 1);
        r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::seconds(60));
        check(r.found() && r.secret == "from the file" && r.message == "file", "dead bus, file store: " + r.message);
        check(mapped(kSecret), "libsecret is not mapped after a look-up on a bus");
#endif
        check.finish(home_);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(LazyLibraries, ALibraryThatCannotBeOpenedFailsAsAValue) {
  struct Case {
    const char* name;
    const char* library;     // stands in for both libcurl and libsecret
    const char* curl_text;   // what a request's error says
    const char* secret_text; // what the keyring's look-up says
  };
  const Case cases[] = {
      {"not installed", "libzk-not-installed.so.0",
       "the HTTP client could not be built: libcurl is not available: libzk-not-installed.so.0: ",
       "secret service: libsecret is not available: libzk-not-installed.so.0: "},
      // Another library under the expected name (a broken install): opened,
      // but without the functions.
      {"wrong library", "libz.so.1", "the HTTP client could not be built: libcurl is not usable: ",
       "secret service: libsecret is not usable: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          ::setenv("ZK_TEST_CURL_LIBRARY", c.library, 1);
          ::setenv("ZK_TEST_SECRET_LIBRARY", c.library, 1);
          Checks check;
          http::Request q;
          q.url = "http://127.0.0.1:9/";
          q.protocols = "http";
          for (int attempt = 1; attempt <= 2; ++attempt) {
            http::Response resp = http::send(q);
            const std::string at = " (attempt " + std::to_string(attempt) + ")";
            check(!resp.ok() && resp.error == http::Error::Setup, "request did not fail as Setup" + at);
            check(resp.message.rfind(c.curl_text, 0) == 0, "request error: " + resp.message + at);
            check(resp.message.find('\n') == std::string::npos, "request error is not one line" + at);
          }
          check(!mapped(kCurl), "the real libcurl was mapped");

#ifdef ZK_HAVE_LIBSECRET
          ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "bus").string()).c_str(), 1);
          kc::Lookup s = kc::detail::from_secret_service({"svc", std::string("a")});
          check(s.status == kc::Lookup::Status::NotFound, "keyring look-up did not say NotFound: " + s.message);
          check(s.message.rfind(c.secret_text, 0) == 0, "keyring error: " + s.message);
          check(s.message.find('\n') == std::string::npos, "keyring error is not one line");
          check(!mapped(kSecret), "the real libsecret was mapped");
#endif
          // The file store remains, for look-ups and for the listing.
          write_private(credentials() / kc::credential_file_name("svc", "a"), "from the file");
          kc::Lookup r = kc::find_generic_password({"svc", std::string("a")}, std::chrono::seconds(60));
          check(r.found() && r.secret == "from the file" && r.message == "file", "file store: " + r.message);
          kc::ListResult items = kc::list_items();
          check(!items.error, "listing failed: " + items.error.value_or(""));
          check(items.items.size() == 1 && items.items[0].service == "svc" && items.items[0].account == "a",
                "listing lost the file item");
          check.finish(home_);
        },
        ::testing::ExitedWithCode(0), "");
  }
}
