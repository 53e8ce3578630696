// The monitor's alerts: which facts of a run are bad, what changed since the
// last run, and the notifications that tell the phones once per change.
#pragma once
#include <functional>
#include <optional>
#include <string_view>
#include <set>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/result.h"
#include "monitor/config.h"
#include "monitor/records.h"

namespace monitor {

inline constexpr const char* kAlertStateFile = "monitor-state.json";
inline constexpr size_t kMaxActiveKeys = 500;

struct Obs {
  std::string key;  // widget|item|fact
  std::string widget;
  std::string label;
  std::string fact;
  std::string detail;
  bool bad = false;
  bool known = false;
};

struct Event {
  Obs obs;
  bool recovery = false;
};

struct Push {
  std::string title;
  std::string body;
  bool operator==(const Push&) const = default;
};

// The Korean name of a fact key ("지표" for any other key).
const char* metric_label(std::string_view key);
// A fact's value as shown in a notification ("92%", "4.5GB", "3일").
std::string value_text(const Fact& f);
std::vector<Obs> observations(const std::vector<WidgetOut>& widgets);
// "widget|" for a failed widget without items, "widget|item|" for an item
// whose state is not "ok".
std::vector<std::string> failing_prefixes(const std::vector<WidgetOut>& widgets);

struct Compared {
  std::set<std::string> next;
  std::vector<Event> events;
};
Compared compare(const std::vector<Obs>& obs, const std::vector<std::string>& prefixes,
                 const std::set<std::string>& previous);
// Drops the events whose widget's alert switch is off.
std::vector<Event> switched_on(const std::vector<Event>& events, const AlertItems& items);
std::vector<Push> build_pushes(const std::vector<Event>& events);

using Notify = std::function<fw::Status(const std::string& title, const std::string& body)>;
// Every push in order; false when any failed (the rest are still sent).
bool deliver(const Notify& notify, const std::vector<Push>& pushes);
bool deliver(fw::App& app, const std::vector<Push>& pushes);

// The state file's bytes: the keys sorted, compact.
std::string active_bytes(const std::set<std::string>& keys);
// The first 500 keys of a state file, nothing when it is not an array of texts.
std::optional<std::set<std::string>> parse_active(std::string_view bytes);

}  // namespace monitor
