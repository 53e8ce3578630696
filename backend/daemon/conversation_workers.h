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

// Queues `text` for the writing job through the MCP server script
// (~/.zeb-korvane/mcp/zeb_korvane_mcp.py, loaded as a module); the script's
// answer {sent, queued, outcome, messageId, jobId, provider, reused}, or its
// refusal's text.
fw::Result<fw::Json> queue_worker_input(const std::filesystem::path& home, const WriterJob& job, const std::string& text,
                                        const std::string& message_id);

}  // namespace daemon_conv
