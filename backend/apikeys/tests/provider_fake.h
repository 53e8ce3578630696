// One loopback HTTPS stand-in for both providers, shared by every spend test
// of this binary (the provider origins are read once per process), with the
// admin keys in the keychain's file store of a temporary HOME.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "apikeys/spend_fetch.h"
#include "platform/keychain.h"
#include "testing/http_fake.h"

namespace provider_fake {

namespace fsys = std::filesystem;

struct World {
  fsys::path root;  // the temporary folder; HOME is root/home
  fsys::path home;
  std::unique_ptr<http_fake::Server> server;
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
};

inline World& world() {
  static World* w = [] {
    auto* w = new World;
    char tmpl[] = "/tmp/zk.XXXXXX";
    w->root = ::mkdtemp(tmpl);
    w->home = w->root / "home";
    fsys::create_directories(w->home);
    ::setenv("HOME", w->home.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_DATA_HOME", (w->home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (w->home / ".config").c_str(), 1);
    http_fake::make_certificate(w->root / "srv", "tls");
    w->server = std::make_unique<http_fake::Server>(w->root / "srv", "tls");
    const std::string origin = w->server->origin(true);
    ::setenv("ZK_TEST_ANTHROPIC_ORIGIN", origin.c_str(), 1);
    ::setenv("ZK_TEST_OPENAI_ORIGIN", origin.c_str(), 1);
    ::setenv("ZK_TEST_PROVIDER_CA", (w->root / "srv" / "tls.pem").c_str(), 1);
    api_cost::testing::set_sleep([w](std::chrono::milliseconds d) {
      std::lock_guard lk(w->mu);
      w->pauses.push_back(d);
    });
    return w;
  }();
  return *w;
}

// The stand-in starts a script from its first answer only when the script's
// text changed: a member it ignores makes every script new.
inline nlohmann::json fresh(nlohmann::json answers) {
  static int serial = 0;
  if (!answers.empty()) answers[0]["serial"] = ++serial;
  return answers;
}

inline http_fake::Server& server() { return *world().server; }

inline std::vector<std::chrono::milliseconds> take_pauses() {
  World& w = world();
  std::lock_guard lk(w.mu);
  auto out = w.pauses;
  w.pauses.clear();
  return out;
}

// Stores (or, with nullopt, removes) an admin key in the file store and
// empties the process's slot so the next read finds it.
inline void set_admin_key(api_cost::Provider p, const std::optional<std::string>& key) {
  World& w = world();
  auto dir = w.home / ".zeb-korvane" / "credentials";
  fsys::create_directories(dir);
  auto file = dir / platform::keychain::credential_file_name(api_cost::key_service(p), "zebworks");
  fsys::remove(file);
  if (key) {
    std::ofstream(file, std::ios::binary) << *key;
    ::chmod(file.c_str(), 0600);
  }
  api_cost::forget_key(p);
}

}  // namespace provider_fake
