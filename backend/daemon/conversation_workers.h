// The writing workers of a shared conversation: the Codex and Antigravity
// jobs its sessions delegated with write access (the MCP server script's job
// store), the one that takes the person's next input, and handing such an
// input to the script's queue, whose dispatcher delivers it when the worker's
// current run has ended.
#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace daemon_conv {

struct WriterJob {
  std::string id;
  std::string state;
  std::string provider;  // "codex" or "agy"
  std::string source;    // the delegating session
  std::string model, effort;
  double created = 0;
};

// The writable jobs of these sessions, newest first. A store that is missing
// or cannot be read gives none.
std::vector<WriterJob> writer_jobs(const std::filesystem::path& home, const std::set<std::string>& sessions);

// The job that takes the next input: the newest writing job still queued,
// running or of unknown outcome, as {jobId, provider, state, canQueue,
// model, effort}; null without one.
fw::Json recipient_of(const std::vector<WriterJob>& jobs);

// The chat entries of the workers these sessions delegated to, oldest first:
// per job the task it was given ("worker:<job>:assignment") and its state
// with its answer once it has one ("worker:<job>:status-result", the answer
// read from the job's event file), and the person's inputs queued for a
// worker or a chosen recipient ("worker:<source>:input-<message id>") with
// their delivery state. Every entry carries `ts` (ISO 8601, UTC) and
// `provider`. A missing or unreadable store gives none.
fw::Json worker_entries(const std::filesystem::path& home, const std::set<std::string>& sessions);

// Queues `text` for the writing job through the MCP server script
// (~/.zeb-korvane/mcp/zeb_korvane_mcp.py, loaded as a module); the script's
// answer {sent, queued, outcome, messageId, jobId, provider, reused}, or its
// refusal's text.
fw::Result<fw::Json> queue_worker_input(const std::filesystem::path& home, const WriterJob& job, const std::string& text,
                                        const std::string& message_id);

// Queues `text` for the agent kind the person chose as recipient (`provider`:
// "claude", "codex" or "agy") through the same script: its dispatcher hands
// it to the router tab's own agent (`panel`, running session `source`) when
// that is the chosen kind, else to a new writing worker of that kind that
// goes on from the newest finished one, once the source is idle and no
// writer of it runs. The script's answer as above, or its refusal's text.
fw::Result<fw::Json> queue_provider_input(const std::filesystem::path& home, const std::string& source,
                                          const std::string& panel, const std::string& provider,
                                          const std::string& text, const std::string& message_id);

}  // namespace daemon_conv
