// The cloud widgets: CPU and burst capacity of Lightsail instances over the
// last hour and the account's month-to-date cost, read through the user's own
// `aws` program and its own credentials.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/json.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

struct AwsFailure {
  std::string code;
  bool target_fault = false;  // the target itself is refused or missing
  bool operator==(const AwsFailure&) const = default;
};

using AwsResult = std::variant<fw::Json, AwsFailure>;
// Runs `aws` with the arguments (replaced only in tests).
using AwsRunner = std::function<AwsResult(const std::vector<std::string>&)>;

struct Datapoint {
  int64_t timestamp = 0;
  double average = 0;
};

AwsResult aws_json(const std::vector<std::string>& args);
// The same with a given program; none: "no_tool".
AwsResult aws_json_at(const std::optional<std::string>& program, const std::vector<std::string>& args);
// Which failure a failed run's standard error names.
AwsFailure classify_aws_error(std::string_view stderr_text);

std::variant<std::vector<Datapoint>, AwsFailure> lightsail_metric(const AwsRunner& aws, const std::string& instance,
                                                                  const std::string& metric, int64_t start,
                                                                  int64_t end);

// YYYY-MM-DDTHH:MM:SSZ in UTC.
std::string fmt_iso(int64_t secs);
std::optional<int64_t> parse_iso8601(std::string_view text);

WidgetOut collect_lightsail(const std::vector<LightsailTarget>& targets, const Thresholds& th, uint64_t now);
WidgetOut collect_lightsail_with(const AwsRunner& aws, const std::vector<LightsailTarget>& targets,
                                 const Thresholds& th, uint64_t now);
WidgetOut collect_cost(uint64_t now);
WidgetOut collect_cost_with(const AwsRunner& aws, uint64_t now);

}  // namespace monitor
