// One loopback HTTPS stand-in per provider whose keys are checked, sharing
// the spend tests' temporary HOME, certificate and Anthropic/OpenAI stand-in;
// keys go into the keychain's file store there.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "apikeys/tests/provider_fake.h"

namespace key_fakes {

namespace fsys = std::filesystem;

// The origin variables, one stand-in each; Anthropic and OpenAI share the
// spend tests' one.
inline const std::vector<std::pair<std::string, std::string>>& apis() {
  static const std::vector<std::pair<std::string, std::string>> list = {
      {"elevenlabs", "ZK_TEST_ELEVENLABS_ORIGIN"}, {"gemini", "ZK_TEST_GEMINI_ORIGIN"},
      {"meshy", "ZK_TEST_MESHY_ORIGIN"},           {"meta", "ZK_TEST_META_ORIGIN"},
      {"cloudflare", "ZK_TEST_CLOUDFLARE_ORIGIN"}, {"sts", "ZK_TEST_STS_ORIGIN"},
  };
  return list;
}

struct Fakes {
  std::map<std::string, std::unique_ptr<http_fake::Server>> servers;
};

inline Fakes& fakes() {
  static Fakes* f = [] {
    auto* f = new Fakes;
    provider_fake::World& w = provider_fake::world();
    for (const auto& [name, variable] : apis()) {
      const fsys::path dir = w.root / ("fake-" + name);
      fsys::create_directories(dir);
      for (const char* file : {"tls.pem", "tls.key"})
        fsys::copy_file(w.root / "srv" / file, dir / file, fsys::copy_options::overwrite_existing);
      auto s = std::make_unique<http_fake::Server>(dir, "tls");
      ::setenv(variable.c_str(), s->origin(true).c_str(), 1);
      f->servers[name] = std::move(s);
    }
    return f;
  }();
  return *f;
}

// "anthropic" and "openai" are the spend tests' shared stand-in.
inline http_fake::Server& server(const std::string& name) {
  if (name == "anthropic" || name == "openai") return provider_fake::server();
  return *fakes().servers.at(name);
}

inline fsys::path store_dir() { return provider_fake::world().home / ".zeb-korvane" / "credentials"; }

// Stores (or, with nullopt, removes) an item of the file store.
inline void put_key(const std::string& service, const std::string& account, const std::optional<std::string>& secret) {
  fsys::create_directories(store_dir());
  const fsys::path f = store_dir() / platform::keychain::credential_file_name(service, account);
  fsys::remove(f);
  if (!secret) return;
  std::ofstream(f, std::ios::binary) << *secret;
  ::chmod(f.c_str(), 0600);
}

inline void clear_keys() {
  std::error_code ec;
  fsys::remove_all(store_dir(), ec);
}

}  // namespace key_fakes
