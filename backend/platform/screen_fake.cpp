/*
 * Answers screen calls from a script the test sets and records what it was asked to do. One mutex
 * guards both script and records, so a test may change the script while other threads use the
 * object. A failure text stays in force until it is set to none. Posted actions are kept as given
 * and also expanded through plan_input, so tests can check either level.
 */
#include "platform/screen_fake.h"

#ifdef ZK_TEST_BUILD
#include <cmath>

namespace screen_remote {

FakeBackend::FakeBackend() {
  displays_.push_back({DisplayInfo{1, "주 디스플레이", true, 1440, 900}, Rect{0, 0, 1440, 900}});
}

Permissions FakeBackend::permissions() {
  std::lock_guard lk(mu_);
  return perms_;
}

fw::Result<std::vector<DisplayInfo>> FakeBackend::displays() {
  std::lock_guard lk(mu_);
  if (displays_fail_) return fw::err(*displays_fail_);
  std::vector<DisplayInfo> out;
  for (const auto& d : displays_) out.push_back(d.first);
  return out;
}

// A display whose id matches wins. The loop only runs to its end without a match, so rects then
// holds every display for the union. An unknown id, or a union with no positive size in it, ends
// in the same error.
fw::Result<Rect> FakeBackend::bounds(uint32_t id) {
  std::lock_guard lk(mu_);
  if (displays_fail_) return fw::err(*displays_fail_);
  std::vector<Rect> rects;
  for (const auto& d : displays_) {
    if (d.first.id == id) return d.second;
    rects.push_back(d.second);
  }
  if (id == 0)
    if (auto u = union_rect(rects)) return *u;
  return fw::err("화면 목록을 읽지 못했습니다");
}

bool FakeBackend::locked() { return false; }

fw::Result<Picture> FakeBackend::grab(uint32_t display_id, uint32_t largest_edge) {
  std::lock_guard lk(mu_);
  // Counted before the outcome is known, so queued and failing grabs count as well.
  ++grab_count_;
  // Queued outcomes come before grabs_fail_: a queued picture is still delivered while a failure
  // is set.
  if (!grabs_.empty()) {
    auto r = std::move(grabs_.front());
    grabs_.pop_front();
    return r;
  }
  if (grabs_fail_) return fw::err(*grabs_fail_);
  // A small picture whose first pixel carries the grab number, so that
  // successive grabs differ unless the screen is still.
  Picture p;
  p.width = 16;
  p.height = 10;
  p.pixels.assign(16 * 10 * 4, 0x40);
  const uint64_t n = still_ ? 0 : grab_count_;
  // The number goes in low byte first: grab 258 starts with the bytes 2 and 1, then six zeros.
  for (int i = 0; i < 8; ++i) p.pixels[i] = static_cast<uint8_t>(n >> (8 * i));
  (void)display_id;
  (void)largest_edge;
  return p;
}

// Works on its arguments alone, so it takes no lock.
fw::Result<Picture> FakeBackend::shrink(const Picture& picture, float factor) {
  const auto [w, h] = shrunk_dims(picture.width, picture.height, factor);
  return resample(picture.pixels.data(), picture.width, picture.height, static_cast<size_t>(picture.width) * 4, w, h);
}

fw::Result<std::vector<uint8_t>> FakeBackend::encode(const Picture& picture, float quality) {
  std::lock_guard lk(mu_);
  encodes_.emplace_back(picture.width, quality);
  // The callback runs with mu_ held and must not call back into this object, because std::mutex is
  // not recursive.
  const size_t n = encode_size_ ? encode_size_(picture, quality) : 1000;
  std::vector<uint8_t> out(n, 0xAB);
  if (n >= 2) {
    out[0] = 0xFF;
    out[1] = 0xD8;
  }
  return out;
}

fw::Status FakeBackend::post(const InputAction& action) {
  std::lock_guard lk(mu_);
  // A refused action leaves no trace in either record.
  if (posts_fail_) return fw::err(*posts_fail_);
  posted_.push_back(action);
  for (auto& e : plan_input(action)) events_.push_back(std::move(e));
  return {};
}

void FakeBackend::set_permissions(Permissions p) {
  std::lock_guard lk(mu_);
  perms_ = p;
}
void FakeBackend::set_displays(std::vector<std::pair<DisplayInfo, Rect>> displays) {
  std::lock_guard lk(mu_);
  displays_ = std::move(displays);
}
void FakeBackend::fail_displays(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  displays_fail_ = std::move(text);
}
// Appends to whatever is still queued from earlier calls.
void FakeBackend::queue_grabs(std::vector<fw::Result<Picture>> grabs) {
  std::lock_guard lk(mu_);
  for (auto& g : grabs) grabs_.push_back(std::move(g));
}
void FakeBackend::fail_grabs(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  grabs_fail_ = std::move(text);
}
void FakeBackend::set_still(bool still) {
  std::lock_guard lk(mu_);
  still_ = still;
}
void FakeBackend::set_encode_size(std::function<size_t(const Picture&, float)> size) {
  std::lock_guard lk(mu_);
  encode_size_ = std::move(size);
}
void FakeBackend::fail_posts(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  posts_fail_ = std::move(text);
}
// Returns a copy made under the lock, so later posts do not change the caller's list.
std::vector<InputAction> FakeBackend::posted() const {
  std::lock_guard lk(mu_);
  return posted_;
}
std::vector<InputEvent> FakeBackend::events() const {
  std::lock_guard lk(mu_);
  return events_;
}
uint64_t FakeBackend::grab_count() const {
  std::lock_guard lk(mu_);
  return grab_count_;
}
std::vector<std::pair<uint32_t, float>> FakeBackend::encodes() const {
  std::lock_guard lk(mu_);
  return encodes_;
}

}  // namespace screen_remote
#endif
