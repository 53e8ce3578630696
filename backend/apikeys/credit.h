// Prepaid API credit workers: one folder per worker in ~/.zeb-korvane with a
// small credit.json that the MCP server script and the daemon also read.
// This side lists them and switches a credit on or off; it never creates or
// deletes a worker.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace api_credit {

inline constexpr size_t kMaxCreditFile = 65'536;

struct CreditWorker {
  std::string worker;
  std::string mcp;
  std::optional<std::string> org;
  std::optional<double> monthlyUsd;
  std::optional<uint32_t> renewDay;
  bool received = true;
  bool enabled = true;
};

// $HOME/.zeb-korvane, or "no_home" when HOME is unset, empty or relative.
fw::Result<std::filesystem::path> base_dir();
// "api-worker", or "api-worker-" and 1 to 30 lower-case letters, digits or "-".
bool valid_worker_name(std::string_view name);
// The worker's credit.json: "invalid_worker", "not_found", "invalid_config".
fw::Result<std::filesystem::path> credit_file(const std::filesystem::path& base, std::string_view worker);
// The file's object: "read_failed", "invalid_config".
fw::Result<fw::Json> read_cfg(const std::filesystem::path& path);
// Never fails: broken workers are left out.
std::vector<CreditWorker> list_workers_at(const std::filesystem::path& base);
CreditWorker worker_from(const std::string& folder, const fw::Json& cfg);
fw::Json workers_json(const std::vector<CreditWorker>& workers);

// The command bodies after the origin check.
fw::Result<fw::Json> api_credit_workers();
fw::Result<fw::Json> api_credit_set_enabled(std::string_view worker, bool enabled);

}  // namespace api_credit
