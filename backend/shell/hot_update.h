// Hot-update state: the active-content slot that the asset overlay reads, and
// the operation lock that serialises unpacking and activation.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "framework/app.h"
#include "framework/lock.h"

namespace hot_update {

// The directory of the active hot content, or none (embedded assets only).
struct ActiveSlot {
  mutable std::shared_mutex mu;
  std::optional<std::filesystem::path> dir;
  std::optional<std::filesystem::path> get() const {
    std::shared_lock lk(mu);
    return dir;
  }
  void set(std::optional<std::filesystem::path> d) {
    std::unique_lock lk(mu);
    dir = std::move(d);
  }
};

struct HotUpdateState {
  std::shared_ptr<ActiveSlot> active = std::make_shared<ActiveSlot>();
  fw::Mutex<int> op_lock;
  fw::Mutex<std::optional<std::filesystem::path>> previous_daemon;
  fw::Mutex<std::optional<std::filesystem::path>> daemon_override;
};

namespace overlay {
// Stands in for the embedded provider for the moment it is moved out.
class Empty : public fw::AssetProvider {
 public:
  std::optional<fw::Asset> get(const std::string&) const override { return std::nullopt; }
};
}  // namespace overlay

// Serves a file of the active hot content's web folder when there is one,
// else the embedded asset.
class OverlayAssets : public fw::AssetProvider {
 public:
  OverlayAssets(std::shared_ptr<fw::AssetProvider> embedded, std::shared_ptr<ActiveSlot> active)
      : embedded_(std::move(embedded)), active_(std::move(active)) {}
  std::optional<fw::Asset> get(const std::string& path) const override;

 private:
  std::shared_ptr<fw::AssetProvider> embedded_;
  std::shared_ptr<ActiveSlot> active_;
};

// Guesses the content type from a file name's extension.
std::string mime_for(const std::string& path);

}  // namespace hot_update
