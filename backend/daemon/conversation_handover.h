// The hand-over a switch leaves for the agent that takes the shared
// conversation on: three Markdown files (the current state, the constraints,
// a checkpoint of the person's latest requests) in a private folder under
// ~/.zeb-korvane/shared-context/, and the guide of that folder. The router
// starts the new agent with a prompt that names the folder and carries the
// marker of this hand-over; finding the marker in the agent's transcript is
// how the store learns the hand-over was delivered.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/json.h"
#include "framework/result.h"

namespace daemon_conv {

// The marker the router's prompt carries for a hand-over.
std::string context_marker(int64_t epoch, int64_t revision);

// Writes the hand-over of the committed state `s` (its `epoch` already the
// new one) as revision `revision`, the agent kind `from` handing over, and
// answers the state's `context` member {revision, epoch, path, from, to,
// writtenAt}. Each file is replaced whole; a failure leaves the earlier
// hand-over as it was.
fw::Result<fw::Json> write_handover(const std::filesystem::path& home, const fw::Json& s, const std::string& from,
                                    int64_t revision, int64_t now_ms);

// Whether the transcript holds `needle` at or after byte `start` (only its
// last few MiB are looked at).
bool transcript_holds(const std::filesystem::path& path, uint64_t start, const std::string& needle);

}  // namespace daemon_conv
