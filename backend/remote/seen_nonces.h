// The replay guard of sealed envelopes: the nonce of every accepted envelope
// with the time stamp it carried, in memory and in an append-only log beside
// the other remote state files.
//
// Why time stamps and a floor rather than the clock: an envelope passes the
// freshness check whenever the Mac's clock reads within the window of its
// time stamp, and the clock may be stepped back (NTP, a wrong boot clock)
// while the application runs or between two runs. So a nonce is kept, on
// disk too, for as long as its own time stamp is in the window, and it is
// forgotten only by raising a floor over that time stamp: an envelope dated
// at or below the floor is refused outright. The floor never goes down and
// never passes a time stamp that was accepted, so a phone whose clock is
// right is never shut out by a clock the Mac once had; and every accepted
// envelope is either still known or dated at or below the floor, whatever
// the clock reads.
#pragma once
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>

#include "framework/fd.h"
#include "framework/result.h"

namespace remote {

using Nonce = std::array<uint8_t, 24>;

// How long an envelope's time may differ from the Mac's clock.
inline constexpr int64_t kFreshnessMs = 120'000;

// Keyed SipHash with a key drawn once per process, so that a sender cannot
// choose nonces that collide in the map.
struct NonceHash {
  size_t operator()(const Nonce& n) const;
};

// File names in <app data>/remote/: the log this guard writes, and the list
// of nonces dated ahead of the clock that earlier versions rewrote whole.
inline constexpr const char* kSeenLogFile = "seen-nonces.log";
inline constexpr const char* kOldSeenFile = "seen-nonces.json";

class SeenNonces {
 public:
  // A guard that knows nothing and has no folder: persist() fails.
  SeenNonces() = default;

  // Reads the log in `dir` (and the file earlier versions wrote, which is
  // folded into the log and removed). `fresh` says the folder's identity was
  // made by this load, so nothing can have been accepted before. Never
  // fails: what cannot be read is logged and, where nonces may have been
  // lost with it, every time before `now` is refused for this run, the rule
  // the earlier versions kept.
  static SeenNonces load(const std::filesystem::path& dir, int64_t now, bool fresh);

  // Whether an envelope of time `ts` must be refused because the nonces of
  // its time are no longer all known.
  bool forgotten(int64_t ts) const { return ts <= floor_ || ts <= run_floor_; }
  bool contains(const Nonce& n) const { return map_.contains(n); }
  size_t size() const { return map_.size(); }

  // Forgets the nonces whose time stamps lie more than the freshness window
  // before `now`, raising the floor over them.
  void forget_stale(int64_t now);

  // Appends the record of an accepted envelope to the log. Called before the
  // envelope is acted on: once this returns, a kill of the process cannot
  // lose the record. A failed write is returned (the log keeps no part of
  // the record) and the envelope must then be refused.
  fw::Status persist(const Nonce& n, int64_t ts);

  // Keeps the nonce in memory; now and then rewrites the log with only what
  // is kept.
  void remember(const Nonce& n, int64_t ts);

 private:
  fw::Status open_log();
  fw::Status compact();

  std::filesystem::path dir_;
  std::unordered_map<Nonce, int64_t, NonceHash> map_;  // nonce -> time stamp
  int64_t floor_ = INT64_MIN;  // written to the log; only ever raised
  int64_t run_floor_ = INT64_MIN;  // this run only: see load()
  fw::Fd log_;  // open for appending once the first record is written
  uint64_t log_bytes_ = 0;  // the log's whole records; anything after is torn
  size_t log_records_ = 0;  // records in the log, kept or not
  size_t compact_at_ = 0;  // log_records_ at which the log is rewritten
};

}  // namespace remote
