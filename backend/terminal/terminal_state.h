#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "framework/lock.h"
#include "framework/result.h"
#include "terminal/session.h"
#include "terminal/session_pipeline.h"

namespace terminal {

// The live terminal tabs of the process.
//
// Lock order: the session lock may be held while a tab's scrollback lock is
// taken, never the reverse; `resumed` is taken only after the session lock
// is released; the company-worker history lock is taken alone, before the
// session lock.
struct TerminalState {
  using SessionMap = std::map<std::string, std::unique_ptr<Session>>;

  fw::Mutex<SessionMap> sessions;
  // Agent session ids handed back for resumption in this run.
  fw::Mutex<std::set<std::string>> resumed;
  // Advanced only under the session lock; the first session gets 1.
  std::atomic<uint64_t> generation{0};
  // The output gate of the newest tab of each id, closed when that tab is
  // closed or a new tab takes the id. Taken inside the session lock.
  fw::Mutex<std::map<std::string, std::shared_ptr<OutputGate>>> output_gates;

  // Stops reporting the output of the tab last opened under `id`. Called
  // with the session lock held, when the tab leaves the map by term_close.
  void silence_output(const std::string& id);
  // A page has parsed the output of the tab `id` up to batch `seq`. An id
  // with no live output is no error: an acknowledgement may come late.
  void ack_output(const std::string& id, uint64_t seq);
  // A page joins the output of the tab `id` from a snapshot.
  void rejoin_output(const std::string& id);

  // The shell's pid and a copy of the account folder of a live tab; for an
  // unknown id no pid and the default account folder. Holds the session lock
  // only for the look-up.
  fw::Result<std::pair<std::optional<uint32_t>, std::filesystem::path>> shell_and_config(const std::string& id);
};

}  // namespace terminal
