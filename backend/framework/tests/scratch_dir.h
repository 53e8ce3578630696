// A private folder for the files a test or fuzz target writes, made under
// the temporary folder on first use and removed with its contents when the
// object goes away (at the end of the process for a static one), so that
// runs leave nothing behind in /tmp.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zk_test {

class ScratchDir {
 public:
  // The folder is named "<prefix>.XXXXXX" with a random suffix.
  explicit ScratchDir(std::string_view prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (const char* made = ::mkdtemp(tmpl.data())) path_ = made;
  }
  ~ScratchDir() {
    // Only a folder this object made is removed; never the temporary folder.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the folder could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace zk_test
