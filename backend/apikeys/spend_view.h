// The spend view: the month's spend per service against its budget, built
// on every request from the two spend files and the clock, and the two
// commands that read and change the spend settings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apikeys/api_err.h"
#include "apikeys/api_states.h"
#include "apikeys/spend_files.h"
#include "framework/json.h"

namespace api_cost {

struct Cell {
  std::string scopeId;
  std::string scopeName;
  double monthUsd = 0;
  std::vector<double> trend7;  // oldest first, today last
  std::vector<ModelRow> models;
  std::vector<KeyInfo> keys;
};

struct ServiceView {
  std::string slug;
  std::optional<double> budgetUsd;
  bool notify = true;
  bool autoDisable = false;
  std::optional<Cell> anthropic;
  std::optional<Cell> openai;
  std::optional<std::string> geminiScope;
  double monthUsd = 0;
  std::optional<double> budgetPct;
  std::string level;  // "ok", "warn", "over"
};

struct Unassigned {
  std::string provider;  // "anthropic", "openai"
  std::string scopeId;
  std::string scopeName;
  double monthUsd = 0;
};

struct ProviderView {
  std::string id;
  std::string state;  // "ok", "failed", "notConnected"
  std::optional<uint64_t> lastSuccess;
  std::optional<std::string> error;
  bool delayed = false;
};

struct Summary {
  double monthUsd = 0;
  double yesterdayUsd = 0;
  double todayUsd = 0;
  double lastMonthSameDayUsd = 0;
};

struct View {
  uint64_t generatedAt = 0;
  std::optional<uint64_t> fetchedAt;
  std::string month;
  Summary summary;
  std::vector<ProviderView> providers;
  std::vector<ServiceView> services;
  std::vector<Unassigned> unassigned;
};

// The sum of the days whose date starts with `month` ("YYYY-MM").
double sum_month(const std::map<std::string, double>& days, const std::string& month);
Cell cell_of(const Scope& scope, uint64_t now);
// Pure; never fails.
View build_view(const Cache& cache, const Settings& settings, uint64_t now);
// Reads both files under the file lock and builds the view; storage or internal.
ApiResult<View> current_view(ApiCostState& state);

fw::Json view_json(const View& v);

// The command bodies after the origin check.
ApiResult<Settings> settings_get(ApiCostState& state);
// Validation failures: "too_many", "invalid_slug", "invalid_budget",
// "invalid_mapping"; otherwise an ApiErr's code.
fw::Result<View> settings_set(ApiCostState& state, const SettingsInput& input);

// Full Unicode lower-casing of valid UTF-8 text.
std::string lower_full(std::string_view text);

}  // namespace api_cost
