// The audit widget: the newest report an outside audit job left in
// ~/.zeb-korvane/infra-audit/status, read only, never run or written here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/records.h"

namespace monitor {

struct AuditReport {
  std::vector<std::string> failures;  // file order, each at most 120 characters
  uint64_t infos = 0;
};

// Lines starting with "✗" are failures, lines starting with "·" are
// informational; everything else is ignored.
AuditReport parse_audit(std::string_view text);

WidgetOut audit_widget(const AuditReport& report, uint64_t file_mtime, const std::string& file_name,
                       uint64_t now);

WidgetOut collect_audit(uint64_t now);

}  // namespace monitor
