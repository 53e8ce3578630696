#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/keychain.h"
#include "platform/tests/keychain_home.h"
#include "platform/keychain_lookup.h"

namespace fs = std::filesystem;
namespace kc = platform::keychain;

namespace {

// A temporary HOME whose file store holds the items; no session bus.
class KeychainLookup : public KeychainHome {
 protected:
  void store(const std::string& service, const std::string& account, const std::string& secret) {
    fs::path p = home_ / ".zeb-korvane/credentials" / kc::credential_file_name(service, account);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << secret;
    ::chmod(p.c_str(), 0600);
  }
};

}  // namespace

TEST_F(KeychainLookup, FixedAccountFirstThenAnyAccount) {
  EXPECT_STREQ(keychain_lookup::kAccount, "zebworks");
  store("anthropic-admin", "zebworks", "sk-fixed\n");
  store("anthropic-admin", "ana", "sk-other");  // never reached: the fixed account wins
  store("openai-admin", "ana", " sk-ana \n");

  struct Case {
    std::string service;
    int status;
    std::optional<std::string> password;
    std::string message_part;
  };
  std::vector<Case> cases = {
      {"anthropic-admin", 0, "sk-fixed", ""},
      {"openai-admin", 0, "sk-ana", ""},
      {"elevenlabs-api", keychain_lookup::kNotFoundStatus, std::nullopt, "service \"elevenlabs-api\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    keychain_lookup::Output out = keychain_lookup::find_password(c.service);
    EXPECT_EQ(out.status, c.status) << out.message;
    EXPECT_EQ(out.password(), c.password);
    if (c.status != 0) {
      EXPECT_TRUE(out.output.empty());
      // The second look-up's answer: without an account.
      EXPECT_NE(out.message.find(c.message_part), std::string::npos) << out.message;
      EXPECT_EQ(out.message.find("account"), std::string::npos) << out.message;
    }
  }
}

TEST_F(KeychainLookup, UnsafeItemFileIsNotAPassword) {
  store("svc", "zebworks", "secret");
  ::chmod((home_ / ".zeb-korvane/credentials" / kc::credential_file_name("svc", "zebworks")).c_str(), 0644);
  keychain_lookup::Output out = keychain_lookup::find_password("svc");
  EXPECT_NE(out.status, 0);
  EXPECT_FALSE(out.password());
  EXPECT_TRUE(out.output.empty());
  EXPECT_EQ(out.message.find("secret"), std::string::npos);
}

TEST_F(KeychainLookup, KeyringThatNeverAnswersIsNoPassword) {
  // A "session bus" that accepts connections and never says a word.
  int srv = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(srv, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (home_ / "bus").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(srv, 8), 0);
  save("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);

  // Both look-ups (the fixed account, then any) end without a password.
  keychain_lookup::Output out = keychain_lookup::find_password("svc", std::chrono::milliseconds(300));
  EXPECT_NE(out.status, 0) << out.message;
  EXPECT_FALSE(out.password());
  EXPECT_TRUE(out.output.empty());
  EXPECT_FALSE(out.message.empty());
  // The socket stays open: abandoned look-up threads may still wait on it.
}
