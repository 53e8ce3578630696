// The user's own service units (~/.config/systemd/user/) described with the
// keys a per-user launch agent's property list uses, so one report reads
// both: Label (the unit's name without ".service"), ProgramArguments
// (ExecStart), KeepAlive (Restart=always), StandardOutPath/StandardErrorPath
// (append: or file: outputs), and from a timer of the same name StartInterval
// (OnUnitActiveSec) and StartCalendarInterval (OnCalendar hourly, daily,
// "*-*-* HH:MM", "Mon *-*-* HH:MM").
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace user_units {

// One object per readable "*.service" file of the folder, in listing order.
std::vector<fw::Json> read_dir(const std::filesystem::path& dir);

// The words of an ExecStart= value as the service manager splits them:
// quotes and backslash escapes undone, "%%" and "$$" read as "%" and "$",
// the prefix characters ("-", "@", ":", "+", "!") dropped.
std::vector<std::string> exec_words(std::string_view line);

// A duration in seconds ("300", "90s", "5min", "2h", "1h 30min"); nothing
// when a piece is not understood.
std::optional<long long> parse_seconds(std::string_view text);

// One OnCalendar= value as a calendar interval; nothing for other forms.
std::optional<fw::Json> parse_calendar(std::string_view text);

}  // namespace user_units
