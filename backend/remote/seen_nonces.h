// The replay guard of sealed envelopes: the nonce of every accepted envelope
// with the time stamp it carried, in memory and in an append-only log beside
// the other remote state files.
//
// Why time stamps and spans rather than the clock: an envelope passes the
// freshness check whenever the Mac's clock reads within the window of its
// time stamp, and the clock may be stepped (NTP, a wrong boot clock, a clock
// an hour fast that is set right) while the application runs or between two
// runs. So a nonce is kept, on disk too, for as long as its own time stamp is
// in the window, and it is forgotten only by adding its time stamp to a span
// of forgotten time stamps: an envelope dated inside a span is refused
// outright. Spans cover only time stamps that were accepted (and the short
// gaps between them), never the clock of the moment, so a phone on the right
// clock is not shut out by a clock the Mac once had; and every accepted
// envelope is either still known or dated inside a span, whatever the clock
// reads.
//
// The log: one line per record, {"n":"<nonce>","ts":<ms>}; a span that
// reaches back without limit as {"floor":<ms>} (the only span earlier
// versions wrote); any other span as {"span":[<lo>,<hi>]}. Earlier versions
// take a "span" line for damage: they refuse every time before their start
// for that run and write the log again without it.
#pragma once
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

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

// A larger log is read from its end only (the newest records), and every
// time up to the end of the window is refused, as for a damaged log. This
// guard keeps its log to the last window's records; only an earlier
// version's log grows near this.
inline constexpr size_t kMaxSeenLogBytes = 64 * 1024 * 1024;

// Forgotten time stamps, both ends included.
struct Span {
  int64_t lo;
  int64_t hi;
  bool operator==(const Span&) const = default;
};

class SeenNonces {
 public:
  // A guard that knows nothing and has no folder: persist() fails.
  SeenNonces() = default;

  // Reads the log in `dir` (and the file earlier versions wrote, which is
  // folded into the log and removed), forgetting the records dated before
  // the window of `now`. The log is written again when most of it was
  // forgotten. `fresh` says the folder's identity was made by this load, so
  // nothing can have been accepted before. Never fails: when the log cannot
  // be read whole (damage, a read error, more than `max_log_bytes`), every
  // time up to the end of the window of `now` is forgotten, on disk too,
  // since a lost record may be dated anywhere in it.
  static SeenNonces load(const std::filesystem::path& dir, int64_t now, bool fresh,
                         size_t max_log_bytes = kMaxSeenLogBytes);

  // Whether an envelope of time `ts` must be refused because the nonces of
  // its time are no longer all known.
  bool forgotten(int64_t ts) const;
  bool contains(const Nonce& n) const { return map_.contains(n); }
  size_t size() const { return map_.size(); }
  const std::vector<Span>& spans() const { return spans_; }

  // Forgets the nonces whose time stamps lie more than the freshness window
  // before `now`, adding their time stamps to the spans.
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
  // Adds [lo, hi] to the spans, joining spans that come within a short gap.
  void forget(int64_t lo, int64_t hi);
  // Keeps the number of spans bounded by joining the oldest ones.
  void bound_spans();
  void keep(const Nonce& n, int64_t ts);

  std::filesystem::path dir_;
  std::unordered_map<Nonce, int64_t, NonceHash> map_;  // nonce -> time stamp
  int64_t oldest_ = INT64_MAX;  // at most the lowest time stamp in map_
  std::vector<Span> spans_;  // sorted, apart by more than the joining gap
  int64_t run_floor_ = INT64_MIN;  // this run only: see load()
  fw::Fd log_;  // open for appending once the first record is written
  bool rewrite_ = false;  // the log on disk must be written afresh before the next append
  uint64_t log_bytes_ = 0;  // the log's whole records; anything after is torn
  size_t log_records_ = 0;  // records in the log, kept or not
  size_t compact_at_ = 0;  // log_records_ at which the log is rewritten
};

}  // namespace remote
