/*
 * Streams this computer's screen to one paired phone at a time and provides the commands that
 * start, stop and configure it. screen_start enters a session in the Hub and spawns a detached
 * Streamer thread, whose passes grab, hash, encode and send frames through the page's channel,
 * while screen_ack advances the counter that lets more frames out. Commands and thread meet in the
 * locked Hub and in the session's Shared flags: a command requests a stop, and the thread then
 * clears the session. Generation numbers keep an older thread from clearing its successor's
 * session.
 */
#include "remote/screen_remote.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cmath>
#include <deque>
#include <filesystem>
#include <thread>

#include "framework/app.h"
#include "framework/command.h"
#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/log.h"
#include "framework/origin_guard.h"
#include "framework/pool.h"
#include "platform/screen_fake.h"

namespace screen_remote {
namespace {

constexpr std::string_view kLogTarget = "zeb_korvane_desktop_lib::screen_remote";
// Measured from the last acknowledgement that moved forward, or from the session's start before
// there is one.
constexpr int64_t kAckTimeoutMs = 30'000;
// A frame unacknowledged for this long stops counting as in flight, so lost acknowledgements slow
// the stream down without blocking it for good.
constexpr int64_t kInFlightMs = 8'000;
constexpr size_t kMaxInFlight = 3;
constexpr int64_t kMinCaptureGapMs = 100;
// An unchanged picture is sent again after this time. It must stay well below kAckTimeoutMs:
// without new frames the phone has nothing new to acknowledge, and a still screen would end the
// session.
constexpr int64_t kStillResendMs = 10'000;
// Applies to the JPEG before base64, which adds a third: 409600 bytes become 546136 characters.
constexpr size_t kMaxJpegBytes = 409'600;
// Failures in a row; a good capture resets the count. Attempts are at least 100 ms apart, so eight
// of them span 700 ms or more.
constexpr int kMaxFailures = 8;
constexpr auto kPass = std::chrono::milliseconds(40);

#ifdef ZK_TEST_BUILD
std::mutex g_clock_mu;
std::optional<int64_t> g_clock;
std::atomic<int> g_live{0};
#endif

}  // namespace

std::string ScreenError::message() const {
  switch (kind_) {
    case Kind::Disabled: return "이 컴퓨터에서 화면 보기·조작이 꺼져 있습니다 — 데스크톱 앱 설정 → 폰 연결에서 켜 주세요";
    case Kind::Busy: return "다른 폰이 이 컴퓨터 화면을 보고 있습니다";
    case Kind::NotStarted: return "화면 보기가 시작되지 않았습니다";
    case Kind::ViewOnly: return "보기만 모드입니다 — 조작을 켜 주세요";
    case Kind::NotPaired: return "짝지은 기기가 아닙니다";
    case Kind::NoDisplay: return "없는 화면입니다";
    case Kind::Other: return text_;
  }
  return text_;
}

// These codes leave the process as the "reason" of screen-status events, so changing one changes
// what the listeners receive.
const char* stop_code(StopReason reason) {
  switch (reason) {
    case StopReason::Requested: return "requested";
    case StopReason::Disabled: return "disabled";
    case StopReason::AckTimeout: return "ack_timeout";
    case StopReason::Unpaired: return "unpaired";
    case StopReason::PermissionLost: return "permission_lost";
    case StopReason::CaptureFailed: return "capture_failed";
    case StopReason::Replaced: return "replaced";
    case StopReason::FrameSinkLost: return "frame_sink_lost";
  }
  return "requested";
}

void Shared::request_stop(StopReason why) {
  {
    auto g = reason.lock_ignore_poison();
    // The first reason wins: a session already replaced keeps Replaced even if the setting is
    // switched off a moment later.
    if (!*g) *g = why;
  }
  // Set after the reason, so a thread that sees the flag also finds out why.
  stop.store(true);
}

StopReason Shared::stop_reason() {
  auto g = reason.lock();
  // A stop flag without a recorded reason, or a poisoned lock, reads as an ordinary request.
  if (!g || !**g) return StopReason::Requested;
  return ***g;
}

// The returned pointer leads into the hub's own session, so use it only while the hub lock is
// held. A session that is already stopping counts as not started, although it stays in the hub
// until its thread finishes.
std::variant<Active*, ScreenError> Hub::owned(std::string_view device_id) {
  if (!enabled) return ScreenError(ScreenError::Kind::Disabled);
  if (!active || active->device_id != device_id || !active->shared || active->shared->stop.load())
    return ScreenError(ScreenError::Kind::NotStarted);
  return &*active;
}

std::variant<Begun, ScreenError> Hub::begin(const std::string& device_id, const std::string& device_name,
                                            uint32_t display_id, int64_t start_ms) {
  if (!enabled) return ScreenError(ScreenError::Kind::Disabled);
  // Another phone is refused until finish has cleared the session, even when that session is
  // already stopping.
  if (active && active->device_id != device_id) return ScreenError(ScreenError::Kind::Busy);
  // The same phone may start again at once. The old thread holds its own Shared, so it sees this
  // stop while the new session already occupies the hub.
  if (active) active->shared->request_stop(StopReason::Replaced);
  generation += 1;
  auto shared = std::make_shared<Shared>();
  // The acknowledgement timeout counts from here until the first frame is acknowledged.
  shared->ack_time.store(start_ms);
  active = Active{device_id, device_name, shared, generation, display_id};
  return Begun{generation, shared};
}

// Only asks for the stop: the session stays in the hub until its thread calls finish, so the
// caller may still reach it under the same lock.
bool Hub::end(std::string_view device_id, StopReason reason) {
  if (!active || active->device_id != device_id) return false;
  active->shared->request_stop(reason);
  return true;
}

void Hub::finish(uint64_t gen) {
  // With generation 4 replaced by 5, the late finish(4) of the old thread leaves the new session
  // in place.
  if (active && active->generation == gen) active.reset();
}

fw::Json Hub::status() const {
  // A stopping session is reported as inactive, with null name and display, although it still
  // occupies the hub.
  const bool live = active && !active->shared->stop.load();
  fw::Json j = fw::Json::object();
  j["enabled"] = enabled;
  j["active"] = live;
  j["deviceName"] = live ? fw::Json(active->device_name) : fw::Json();
  j["displayId"] = live ? fw::Json(active->display_id) : fw::Json();
  j["input"] = live && active->shared->input.load();
  return j;
}

ScreenState::ScreenState() : backend_(make_desktop_backend()) {}

// Hands out a shared copy, so a back end in use stays alive if another one is put in its place.
std::shared_ptr<Backend> ScreenState::backend() const {
  std::lock_guard lk(backend_mu_);
  return backend_;
}

#ifdef ZK_TEST_BUILD
void ScreenState::set_backend(std::shared_ptr<Backend> b) {
  std::lock_guard lk(backend_mu_);
  backend_ = std::move(b);
}
#endif

fw::Result<HubGuard> lock(ScreenState& state) { return state.hub.lock(kLockFailed); }

int64_t mono_ms() {
#ifdef ZK_TEST_BUILD
  {
    std::lock_guard lk(g_clock_mu);
    if (g_clock) return *g_clock;
  }
#endif
  // The count starts at the first call and follows the steady clock, so changes to the system time
  // neither cut a session short nor prolong it.
  static const auto start = std::chrono::steady_clock::now();
  auto d = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::chrono::milliseconds pass_sleep(int64_t now, std::optional<int64_t> last_attempt) {
  if (!last_attempt) return kPass;
  const int64_t due = *last_attempt + kMinCaptureGapMs;
  // A capture already allowed was held back by this pass (frames still in
  // flight) or the pass itself outlasted the gap: wait the usual interval
  // rather than pass again at once.
  if (due <= now) return kPass;
  // With the last attempt at 1000 the next is due at 1100: at 1080 the wait is 20 ms, at 1030 it
  // is the full 40.
  return std::min(kPass, std::chrono::milliseconds(due - now));
}

namespace {

fw::Result<std::filesystem::path> settings_path() {
  auto dir = fw::app_data_dir();
  if (!dir) return fw::err(dir.error());
  return *dir / "screen-remote.json";
}

}  // namespace

// The caller holds the hub lock. Whatever goes wrong here, the hub keeps the enabled value it
// already had.
void load_enabled(Hub& hub) {
  if (hub.settings_loaded) return;
  // Marked before the read, so a missing or broken file is tried once and not on every command.
  hub.settings_loaded = true;
  auto path = settings_path();
  if (!path) return;
  auto text = fw::read_file(*path, 1 << 20);
  if (!text) return;
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line catches.
  auto j = fw::Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  auto it = j.find("enabled");
  if (it == j.end() || !it->is_boolean()) return;
  hub.enabled = it->get<bool>();
}

void emit_changed(fw::App& app, std::string_view state, std::optional<StopReason> reason) {
  fw::Json payload = fw::Json::object();
  payload["state"] = std::string(state);
  payload["reason"] = reason ? fw::Json(stop_code(*reason)) : fw::Json();
  app.emit("screen-status", payload);
}

// Doubles as the pairing check: an unknown id ends in the NotPaired message. The commands here
// call it before taking the hub lock, so the remote state's lock is not waited for while the hub
// is held.
fw::Result<std::string> device_name(remote::RemoteState& remote, const std::string& device_id) {
  auto devices = remote::paired_devices(remote);
  if (!devices) return fw::err(devices.error());
  for (const auto& d : *devices)
    if (d.device_id == device_id) return d.name;
  return fw::err(ScreenError(ScreenError::Kind::NotPaired).message());
}

fw::Result<uint32_t> pick_display(const std::vector<DisplayInfo>& displays, std::optional<uint32_t> requested) {
  const std::string none = ScreenError(ScreenError::Kind::NoDisplay).message();
  // Id 0 stands for all displays together. With displays 1 and 2, a request for 2 gives 2, a
  // request for 0 or none gives 0, and a request for 9 fails.
  if (requested && *requested != 0) {
    for (const auto& d : displays)
      if (d.id == *requested) return d.id;
    return fw::err(none);
  }
  if (displays.size() >= 2) return 0u;
  // With a single display there is nothing to combine, so its own id is returned instead of 0.
  if (displays.empty()) return fw::err(none);
  for (const auto& d : displays)
    if (d.main) return d.id;
  return displays.front().id;
}

fw::Result<fw::Json> screen_ack(ScreenState& state, const std::string& device_id, uint64_t seq) {
  auto hub = lock(state);
  if (!hub) return fw::err(hub.error());
  const int64_t now = mono_ms();
  auto session = (**hub).owned(device_id);
  if (auto* e = std::get_if<ScreenError>(&session)) return fw::err(e->message());
  Shared& shared = *std::get<Active*>(session)->shared;
  // A phone cannot acknowledge a frame that was never sent.
  const uint64_t ack = std::min(seq, shared.sent_seq.load());
  uint64_t prev = shared.ack_seq.load();
  // Acknowledgements may arrive out of order, so the counter only rises. With 12 frames sent and
  // 10 acknowledged, seq 50 sets 12, and a later 11 changes nothing. A failed exchange reloads
  // prev and the comparison is made again.
  while (prev < ack) {
    if (shared.ack_seq.compare_exchange_weak(prev, ack)) {
      // Refreshed only when the counter moves, so repeating an old number does not hold off the
      // timeout.
      shared.ack_time.store(now);
      break;
    }
  }
  return fw::Json();
}

// ---- the streamer ----------------------------------------------------------------

namespace {

using Digest = std::array<uint8_t, 16>;

// SHA-256 of exactly the picture's pixel bytes. OpenSSL's, which uses the
// processor's SHA instructions where it has them: a whole screen is hashed on
// every capture.
Digest digest_of(const Picture& picture) {
  // The cast comes first so that the product is computed in size_t and not in 32 bits. Four bytes
  // per pixel; the min below keeps the hash inside a buffer shorter than that.
  const size_t n = static_cast<size_t>(picture.width) * picture.height * 4;
  uint8_t full[SHA256_DIGEST_LENGTH];
  SHA256(picture.pixels.data(), std::min(n, picture.pixels.size()), full);
  Digest d{};
  std::copy_n(full, d.size(), d.begin());
  return d;
}

std::string base64(const std::vector<uint8_t>& bytes) {
  // The length macro includes the closing zero byte, which the resize below removes.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct Encoded {
  std::vector<uint8_t> jpeg;
  uint32_t width = 0, height = 0;
};

// The picture as a JPEG of at most kMaxJpegBytes: lower qualities first,
// then the picture shrunk by 0.8 per stage, for up to 8 stages.
fw::Result<Encoded> encode_fitting(Backend& backend, const Picture& grabbed) {
  // Starts on the caller's picture without copying it, and moves on to the local one after the
  // first shrink.
  const Picture* picture = &grabbed;
  Picture smaller;
  for (int stage = 1; stage <= 8; ++stage) {
    static const float kFirst[] = {0.6f, 0.5f, 0.4f, 0.3f};
    static const float kLater[] = {0.5f, 0.4f, 0.3f};
    const float* qs = stage == 1 ? kFirst : kLater;
    // At most 4 + 7 × 3 = 25 encodings. The last stage works at 0.8 to the seventh power, about
    // 0.21 of the original edges, so 1280 pixels end near 268.
    const size_t n = stage == 1 ? 4 : 3;
    for (size_t i = 0; i < n; ++i) {
      auto jpeg = backend.encode(*picture, qs[i]);
      if (!jpeg) return fw::err(jpeg.error());
      if (jpeg->size() <= kMaxJpegBytes) return Encoded{std::move(*jpeg), picture->width, picture->height};
    }
    // The result goes into its own variable first, because from the second stage on the source is
    // `smaller` itself.
    auto shrunk = backend.shrink(*picture, 0.8f);
    if (!shrunk) return fw::err(shrunk.error());
    smaller = std::move(*shrunk);
    picture = &smaller;
  }
  return fw::err("프레임이 너무 커서 줄이지 못했습니다");
}

// The state of one session's thread. The counters and the picture belong to that thread alone;
// what commands may change lies in `shared`. The thread is detached, so the shared pointers keep
// its state alive after screen_start has returned, while `app` is a plain reference and must
// outlive the thread.
struct Streamer {
  fw::App& app;
  std::shared_ptr<ScreenState> state;
  std::shared_ptr<remote::RemoteState> remote;
  std::shared_ptr<Backend> backend;
  std::string device_id, device_name, label;
  std::shared_ptr<Shared> shared;
  uint64_t generation = 0;
  // Optional so that run() can close the channel before it announces the end.
  std::optional<fw::Channel> on_frame;
  uint32_t display_id = 0;
  uint32_t largest_edge = 1280;

  std::optional<int64_t> last_attempt, last_sent;
  std::optional<Digest> last_digest;
  uint64_t frame = 0;
  // Frame number and send time of frames not yet acknowledged, oldest first.
  std::deque<std::pair<uint64_t, int64_t>> in_flight;
  int failures = 0;
  // Grabbed into again on every pass, so the capture reuses its memory.
  Picture picture;

  bool paired() {
    auto devices = remote::paired_devices(*remote);
    // A list that cannot be read counts as unpaired, which ends the session.
    if (!devices) return false;
    return std::any_of(devices->begin(), devices->end(), [&](const auto& d) { return d.device_id == device_id; });
  }

  // Asked again for each frame, because the page in the webview can change during a session; a
  // missing webview or an unknown address counts as not local.
  bool sink_shows_local_content() {
    auto view = app.host().webview(label);
    if (!view) return false;
    auto url = view->url();
    return url && terminal::is_local_origin(*url);
  }

  // One pass; the reason to stop, if the session ends here.
  std::optional<StopReason> pass() {
    const int64_t now = mono_ms();
    // The tests up to the permission run on every pass, ahead of the capture gap, so a stop, an
    // unpairing or a lost permission is noticed even while no frame is due.
    if (shared->stop.load()) return shared->stop_reason();
    if (now - shared->ack_time.load() > kAckTimeoutMs) return StopReason::AckTimeout;
    if (!paired()) return StopReason::Unpaired;
    if (!backend->permissions().screen) return StopReason::PermissionLost;
    if (last_attempt && now - *last_attempt < kMinCaptureGapMs) return std::nullopt;
    const uint64_t acked = shared->ack_seq.load();
    // Acknowledgement is cumulative: with 5, 6 and 7 in flight, an acknowledged 6 leaves only 7.
    std::erase_if(in_flight, [&](const auto& f) { return f.first <= acked || f.second <= now - kInFlightMs; });
    if (in_flight.size() >= kMaxInFlight) return std::nullopt;
    // Recorded before the capture, so failed attempts are spaced like good ones.
    last_attempt = now;
    auto failed = [&]() -> std::optional<StopReason> {
      if (++failures >= kMaxFailures) return StopReason::CaptureFailed;
      return std::nullopt;
    };
    auto rect = backend->bounds(display_id);
    if (!rect) return failed();
    if (!backend->grab_into(display_id, largest_edge, picture)) return failed();
    const Digest digest = digest_of(picture);
    // An unchanged picture is skipped up to 9999 ms after the last send; at 10000 it goes out
    // again. The skip still counts as a good capture and clears the failures.
    if (last_digest && *last_digest == digest && last_sent && now - *last_sent <= kStillResendMs - 1) {
      failures = 0;
      return std::nullopt;
    }
    auto encoded = encode_fitting(*backend, picture);
    if (!encoded) return failed();
    // Counted only after a successful encoding, so frames are numbered from 1 and a failure leaves
    // no gap.
    frame += 1;
    last_digest = digest;
    last_sent = now;
    in_flight.emplace_back(frame, now);
    // Published before the send: screen_ack caps at this number, and a quick acknowledgement would
    // otherwise be cut back to the frame before.
    shared->sent_seq.store(frame);
    failures = 0;
    if (!sink_shows_local_content()) return StopReason::FrameSinkLost;
    fw::Json record = fw::Json::object();
    record["seq"] = frame;
    record["displayId"] = display_id;
    record["width"] = encoded->width;
    record["height"] = encoded->height;
    record["pointWidth"] = rect->width;
    record["pointHeight"] = rect->height;
    // Picture pixels per display point: 1280 pixels for a display 2560 points wide give 0.5.
    record["scale"] = rect->width > 0 ? encoded->width / rect->width : 0.0;
    record["jpeg"] = base64(encoded->jpeg);
    // The record travels as a JSON string holding JSON text, so the receiver has to parse it once
    // more.
    if (!on_frame->send(fw::Json(record.dump()))) return StopReason::FrameSinkLost;
    return std::nullopt;
  }

  void run() {
    StopReason reason;
    for (;;) {
      if (auto why = pass()) {
        shared->request_stop(*why);
        // Read back rather than taken from pass(), since a command may have recorded its reason
        // first, and that one stands.
        reason = shared->stop_reason();
        break;
      }
      // Never longer than kPass, so a stop takes effect within one interval.
      std::this_thread::sleep_for(pass_sleep(mono_ms(), last_attempt));
    }
    // The channel's end marker goes to the page before the session's end is
    // announced.
    on_frame.reset();
    bool newest = true;
    if (auto hub = lock(*state)) {
      // Compared before finish and under the same lock; a newer session has raised the generation
      // even if it has ended since.
      newest = (**hub).generation == generation;
      (**hub).finish(generation);
    }
    zlog::info(kLogTarget, "screen-remote: 보기 끝 · 기기 \"{}\" · 이유 {}", device_name, stop_code(reason));
    // A session that a newer one of the same phone followed (replaced, or
    // stopped and at once started again) ends silently: a late "stopped"
    // would read as the end of the new session.
    if (reason != StopReason::Replaced && newest && !shared->announced.load())
      emit_changed(app, "stopped", reason);
  }
};

}  // namespace

// ---- commands ----------------------------------------------------------------------

namespace {

fw::Json with_permission(fw::Json status, const Permissions& p) {
  status["permission"] = p.to_json();
  return status;
}

fw::Result<fw::Json> screen_status(run::Call& c) {
  auto& state = c.state<ScreenState>();
  auto hub = lock(state);
  if (!hub) return fw::err(hub.error());
  load_enabled(**hub);
  return with_permission((**hub).status(), state.backend()->permissions());
}

fw::Result<fw::Json> screen_set_enabled(run::Call& c) {
  auto& state = c.state<ScreenState>();
  const bool on = c.boolean("enabled");
  fw::Json reply;
  {
    auto hub = lock(state);
    if (!hub) return fw::err(hub.error());
    // Loading first gives `changed` the saved value to compare with, and marks the file as read so
    // that a later load cannot undo this choice.
    load_enabled(**hub);
    auto path = settings_path();
    if (!path) return fw::err(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    fw::Json file = fw::Json::object();
    file["enabled"] = on;
    // Saved before memory changes: when the write fails, the hub keeps its old setting and a
    // running session goes on.
    if (auto st = remote::write_private_atomic(*path, file.dump()); !st) return fw::err(st.error());
    const bool changed = (**hub).enabled != on;
    (**hub).enabled = on;
    if (!on && (**hub).active) (**hub).active->shared->request_stop(StopReason::Disabled);
    if (changed) zlog::info(kLogTarget, "screen-remote: 폰 화면 보기·조작 허용 {}", on ? "켜짐" : "꺼짐");
    reply = with_permission((**hub).status(), state.backend()->permissions());
  }
  // Sent after the lock is released, and also when the value stayed the same.
  emit_changed(c.app, "settings", std::nullopt);
  return reply;
}

fw::Result<fw::Json> screen_kill(run::Call& c) {
  {
    auto hub = lock(c.state<ScreenState>());
    if (!hub) return fw::err(hub.error());
    // Both flags are set under the hub lock. The thread takes that lock before it reads
    // `announced`, so it does not report the end a second time.
    if ((**hub).active) {
      (**hub).active->shared->request_stop(StopReason::Requested);
      (**hub).active->shared->announced.store(true);
      zlog::info(kLogTarget, "screen-remote: 이 컴퓨터에서 연결을 끊음");
    }
  }
  // Sent even when no session was running.
  emit_changed(c.app, "stopped", StopReason::Requested);
  return fw::Json();
}

fw::Result<fw::Json> screen_stop(run::Call& c) {
  bool ended = false;
  {
    auto hub = lock(c.state<ScreenState>());
    if (!hub) return fw::err(hub.error());
    // A phone can end only its own session; a stop from any other is answered with null and
    // changes nothing.
    ended = (**hub).end(c.str("deviceId"), StopReason::Requested);
    if (ended) (**hub).active->shared->announced.store(true);
  }
  if (ended) emit_changed(c.app, "stopped", StopReason::Requested);
  return fw::Json();
}

fw::Result<fw::Json> screen_displays(run::Call& c) {
  auto& state = c.state<ScreenState>();
  auto name = device_name(c.state<remote::RemoteState>(), c.str("deviceId"));
  if (!name) return fw::err(name.error());
  {
    auto hub = lock(state);
    if (!hub) return fw::err(hub.error());
    load_enabled(**hub);
    if (!(**hub).enabled) return fw::err(ScreenError(ScreenError::Kind::Disabled).message());
  }
  auto backend = state.backend();
  const Permissions perms = backend->permissions();
  fw::Json list = fw::Json::array();
  // Without the screen permission the list stays empty, and the permission in the reply tells why.
  if (perms.screen) {
    auto displays = backend->displays();
    if (!displays) return fw::err(displays.error());
    // With two or more displays, a first entry with id 0 offers them all as one picture; it is
    // left out when their joint bounds cannot be read.
    if (displays->size() >= 2)
      if (auto all = backend->bounds(0)) list.push_back(DisplayInfo{0, "모든 화면", false, all->width, all->height}.to_json());
    for (const auto& d : *displays) list.push_back(d.to_json());
  }
  fw::Json j = fw::Json::object();
  j["displays"] = std::move(list);
  j["permission"] = perms.to_json();
  return j;
}

fw::Result<fw::Json> screen_start(run::Call& c) {
  auto& state = c.state<ScreenState>();
  const std::string device_id = c.str("deviceId");
  auto name = device_name(c.state<remote::RemoteState>(), device_id);
  if (!name) return fw::err(name.error());
  uint32_t edge = 1280;
  if (auto q = c.opt_str("quality")) {
    if (*q == "sharp") edge = 2200;
    else if (*q != "normal") return fw::err(ScreenError::other("화질 값이 올바르지 않습니다").message());
  }
  auto backend = state.backend();
  const Permissions perms = backend->permissions();
  {
    auto hub = lock(state);
    if (!hub) return fw::err(hub.error());
    load_enabled(**hub);
    // An early answer only: the lock is released while the displays are listed, so begin() makes
    // the same checks again when the session is entered.
    if (!(**hub).enabled) return fw::err(ScreenError(ScreenError::Kind::Disabled).message());
    if ((**hub).active && (**hub).active->device_id != device_id)
      return fw::err(ScreenError(ScreenError::Kind::Busy).message());
  }
  fw::Json reply = fw::Json::object();
  reply["started"] = false;
  reply["permission"] = perms.to_json();
  if (!perms.screen) {
    reply["message"] = "이 컴퓨터에서 화면 기록 권한을 켜 주세요";
    return reply;
  }
  auto displays = backend->displays();
  if (!displays) return fw::err(displays.error());
  const auto requested = c.opt_u64("displayId");
  auto display = pick_display(*displays, requested ? std::optional<uint32_t>(static_cast<uint32_t>(*requested))
                                                   : std::nullopt);
  if (!display) return fw::err(display.error());
  const int64_t start = mono_ms();
  Begun begun;
  {
    auto hub = lock(state);
    if (!hub) return fw::err(hub.error());
    auto b = (**hub).begin(device_id, *name, *display, start);
    if (auto* e = std::get_if<ScreenError>(&b)) return fw::err(e->message());
    begun = std::get<Begun>(std::move(b));
  }
  zlog::info(kLogTarget, "screen-remote: 보기 시작 · 기기 \"{}\"", *name);
  // Announced before the thread exists, so its "stopped" cannot arrive ahead of "running".
  emit_changed(c.app, "running", std::nullopt);
  auto streamer = std::make_shared<Streamer>(Streamer{c.app, c.app.shared_state<ScreenState>(),
                                                      c.app.shared_state<remote::RemoteState>(), backend, device_id,
                                                      *name, c.webview ? c.webview->label() : std::string(),
                                                      begun.shared, begun.generation, *c.channel("onFrame"), *display,
                                                      edge});
  try {
#ifdef ZK_TEST_BUILD
    // Raised before the spawn, so a test cannot read zero while the thread is still starting; the
    // catch branch takes it back when no thread came to be.
    g_live.fetch_add(1);
#endif
    fw::spawn_thread("screen-remote", [streamer] {
#ifdef ZK_TEST_BUILD
      struct Done {
        ~Done() { g_live.fetch_sub(1); }
      } done;
#endif
      streamer->run();
    }).detach();
  } catch (const std::exception&) {
#ifdef ZK_TEST_BUILD
    g_live.fetch_sub(1);
#endif
    // No thread will clear this session, so it is removed here; left in place, it would keep other
    // phones out as busy.
    if (auto hub = lock(state)) {
      (**hub).end(device_id, StopReason::CaptureFailed);
      (**hub).finish(begun.generation);
    }
    return fw::err("화면 전송을 시작하지 못했습니다");
  }
  reply["started"] = true;
  reply["displayId"] = *display;
  return reply;
}

}  // namespace

// Defined in screen_input.cpp; the declaration must stay in this namespace, outside the unnamed
// one, to name the same function.
void register_screen_input();

void register_commands() {
  using namespace run::rows;
  run::define({"screen_status", Sync, {}}, screen_status);
  run::define({"screen_set_enabled", Sync, {req("enabled", T::Bool)}}, screen_set_enabled);
  run::define({"screen_kill", Sync, {}}, screen_kill);
  run::define({"screen_displays", Sync, {req("deviceId", T::String)}}, screen_displays);
  run::define({"screen_stop", Sync, {req("deviceId", T::String)}}, screen_stop);
  run::define({"open_screen_settings", Sync, {}}, [](run::Call&) -> fw::Result<fw::Json> {
    // Desktops here have no screen-recording privacy page to open.
    return fw::err("open settings failed: this desktop has no screen recording settings");
  });
  run::define({"screen_start", Sync,
               {req("deviceId", T::String), opt("displayId", T::U32), opt("quality", T::String),
                req("onFrame", T::Channel)}},
              screen_start);
  register_screen_input();
#ifdef ZK_TEST_BUILD
  using run::ArgType;
  // Puts the fake screen back end in place: both permissions unless told
  // otherwise, one display, pictures that change on every grab unless still.
  run::register_test_command(
      {"test_screen_fake", run::RunMode::Sync,
       {{"screen", ArgType::Bool, true}, {"input", ArgType::Bool, true}, {"still", ArgType::Bool, true}}},
      [](run::Call& c) -> fw::Result<fw::Json> {
        auto fake = std::make_shared<FakeBackend>();
        fake->set_permissions({c.opt_bool("screen").value_or(true), c.opt_bool("input").value_or(true)});
        fake->set_still(c.opt_bool("still").value_or(false));
        // A running session keeps the back end it started with, because its thread holds a pointer
        // of its own.
        c.state<ScreenState>().set_backend(std::move(fake));
        return fw::Json();
      });
  // Stops the screen clock at nowMs; without it the clock runs again.
  run::register_test_command({"test_screen_clock", run::RunMode::Sync, {{"nowMs", ArgType::I64, true}}},
                             [](run::Call& c) -> fw::Result<fw::Json> {
                               const auto& at = c.arg("nowMs");
                               testing::set_clock(at.is_number_integer() ? std::optional(at.get<int64_t>())
                                                                         : std::nullopt);
                               return fw::Json(mono_ms());
                             });
#endif
}

#ifdef ZK_TEST_BUILD
namespace testing {

void set_clock(std::optional<int64_t> ms) {
  std::lock_guard lk(g_clock_mu);
  g_clock = ms;
}

int live_streamers() { return g_live.load(); }

// Puts a session in the hub with no thread behind it, so tests decide what happens to its
// counters. Its device id also serves as its name.
std::shared_ptr<Shared> plant_session(ScreenState& state, const std::string& device_id, uint64_t sent_seq,
                                      bool enabled, bool stopping) {
  auto hub = state.hub.lock_ignore_poison();
  hub->enabled = enabled;
  // Keeps load_enabled from replacing the planted setting with the one on disk.
  hub->settings_loaded = true;
  auto shared = std::make_shared<Shared>();
  shared->sent_seq.store(sent_seq);
  shared->ack_time.store(mono_ms());
  shared->stop.store(stopping);
  hub->generation += 1;
  hub->active = Active{device_id, device_id, shared, hub->generation, 0};
  return shared;
}

}  // namespace testing
#endif

}  // namespace screen_remote
