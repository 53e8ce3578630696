// A temporary home for the daemon's mode tests, and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "daemon/modes.h"
#include "framework/json.h"

namespace daemon_test {
namespace fs = std::filesystem;
using fw::Json;

// Missing parent directories are created and old content is replaced. The stream is a temporary,
// so the file is flushed and closed before chmod, which sets exactly `mode` whatever the umask is.
inline void put(const fs::path& p, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  ::chmod(p.c_str(), mode);
}

inline std::string b64url(const std::string& bytes) {
  // The length libsodium reports includes the terminating NUL: 3 bytes give 5, for 4 characters
  // and the NUL. The resize below cuts at that NUL, which would otherwise end up inside the token.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(out.find('\0'));
  return out;
}

// The signature is the literal text "sig", so such a token suits only readers that take the claims
// without verifying them.
inline std::string jwt(const Json& claims) {
  return b64url(R"({"alg":"none"})") + "." + b64url(claims.dump()) + ".sig";
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zk.XXXXXX";
    // mkdtemp writes the chosen name back into `tmpl`, so this has to be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    bin_ = home_ / "bin";
    fs::create_directories(bin_);
    env_.home = home_;
    env_.path = bin_.string();
    env_.system_dirs = false;
    // The keyring layer finds the Claude CLI's file through HOME.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    fs::remove_all(home_, ec);
  }
  void install(const std::string& cli) { put(bin_ / cli, "#!/bin/sh\nexit 0\n", 0755); }

  fs::path home_, bin_;
  std::optional<std::string> old_home_;
  daemon_modes::Env env_;
};

}  // namespace daemon_test
