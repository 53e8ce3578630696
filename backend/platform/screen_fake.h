// A screen back end for tests: scripted permissions, displays, pictures and
// failures, and a record of every action posted. Test builds only.
#pragma once
#ifdef ZK_TEST_BUILD
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "platform/screen_backend.h"

namespace screen_remote {

class FakeBackend : public Backend {
 public:
  // One display 1440 × 900 at (0, 0), both permissions, pictures that change
  // on every grab, small encodings.
  FakeBackend();

  Permissions permissions() override;
  fw::Result<std::vector<DisplayInfo>> displays() override;
  fw::Result<Rect> bounds(uint32_t display_id) override;
  bool locked() override;
  fw::Result<Picture> grab(uint32_t display_id, uint32_t largest_edge) override;
  fw::Result<Picture> shrink(const Picture& picture, float factor) override;
  fw::Result<std::vector<uint8_t>> encode(const Picture& picture, float quality) override;
  fw::Status post(const InputAction& action) override;

  // ---- the script ----
  void set_permissions(Permissions p);
  // Displays with their bounds; bounds(0) is their union.
  void set_displays(std::vector<std::pair<DisplayInfo, Rect>> displays);
  void fail_displays(std::optional<std::string> text);
  // Outcomes the next grabs take, in order, before the default picture.
  void queue_grabs(std::vector<fw::Result<Picture>> grabs);
  // Every later grab fails with `text` (none: grabs work again).
  void fail_grabs(std::optional<std::string> text);
  // True: the default picture stays the same from grab to grab.
  void set_still(bool still);
  // The size of an encoding (default 1,000 bytes).
  void set_encode_size(std::function<size_t(const Picture&, float quality)> size);
  void fail_posts(std::optional<std::string> text);

  // ---- what happened ----
  std::vector<InputAction> posted() const;
  // The low-level steps of every posted action, in order.
  std::vector<InputEvent> events() const;
  uint64_t grab_count() const;
  std::vector<std::pair<uint32_t, float>> encodes() const;  // picture width, quality

 private:
  mutable std::mutex mu_;
  Permissions perms_{true, true};
  std::vector<std::pair<DisplayInfo, Rect>> displays_;
  std::optional<std::string> displays_fail_, grabs_fail_, posts_fail_;
  std::deque<fw::Result<Picture>> grabs_;
  bool still_ = false;
  std::function<size_t(const Picture&, float)> encode_size_;
  std::vector<InputAction> posted_;
  std::vector<InputEvent> events_;
  uint64_t grab_count_ = 0;
  std::vector<std::pair<uint32_t, float>> encodes_;
};

}  // namespace screen_remote
#endif
