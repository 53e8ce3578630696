/*
 * Builds the records of a snapshot from the bottom up and turns them into JSON. The caller gives
 * each fact its level, an item that succeeded takes the worst level of its facts, and a widget
 * takes the worst of its items, so one severe fact shows at the top. Failure records carry a code
 * and hold no facts or items. The to_json overloads walk the same nesting downwards and write
 * absent values as null.
 */
#include "monitor/records.h"

#include <cmath>

namespace monitor {

const char* level_name(Level l) {
  switch (l) {
    case Level::normal: return "normal";
    case Level::warn: return "warn";
    case Level::danger: return "danger";
    case Level::unknown: break;
  }
  return "unknown";
}

// The enum's own numbers put unknown above danger, so levels must be compared through this
// ranking. Comparing enumerators directly would let a failed check outrank a real danger.
int severity(Level l) {
  switch (l) {
    case Level::unknown: return 0;
    case Level::normal: return 1;
    case Level::warn: return 2;
    case Level::danger: return 3;
  }
  return 0;
}

Level worst_level(const std::vector<Level>& levels) {
  Level worst = Level::unknown;
  for (Level l : levels)
    if (severity(l) > severity(worst)) worst = l;
  return worst;
}

// The string_view on the left makes this a comparison of contents, not of pointers.
bool known_code(std::string_view code) {
  for (const char* c : kCodes)
    if (code == c) return true;
  return false;
}

Fact Fact::num(std::string key, std::string unit, Level level, double value) {
  return Fact{std::move(key), value, std::nullopt, std::move(unit), level, {}};
}

Fact Fact::text_fact(std::string key, std::string text, Level level) {
  return Fact{std::move(key), std::nullopt, std::move(text), "", level, {}};
}

// Unknown ranks lowest, so a gap never hides or raises the other facts: a missing cpu beside a
// normal state leaves the item normal.
Fact Fact::missing(std::string key, std::string unit) {
  return Fact{std::move(key), std::nullopt, std::nullopt, std::move(unit), Level::unknown, {}};
}

// The levels are read before the facts are moved away. With no facts the state is still "ok" but
// the level is unknown.
Item Item::ok(std::string id, std::string label, std::vector<Fact> facts) {
  std::vector<Level> levels;
  for (const auto& f : facts) levels.push_back(f.level);
  return Item{std::move(id), std::move(label), worst_level(levels), "ok", std::nullopt, std::move(facts)};
}

Item Item::error(std::string id, std::string label, std::string code, Level level) {
  return Item{std::move(id), std::move(label), level, "error", std::move(code), {}};
}

Item Item::unknown(std::string id, std::string label, std::string code) {
  return Item{std::move(id), std::move(label), Level::unknown, "unknown", std::move(code), {}};
}

Item code_item(std::string id, std::string label, std::string code) {
  if (code == "key_missing") return Item::error(std::move(id), std::move(label), std::move(code), Level::warn);
  return Item::unknown(std::move(id), std::move(label), std::move(code));
}

WidgetOut WidgetOut::from_items(std::string id, std::vector<Item> items, uint64_t collected_at) {
  std::vector<Level> levels;
  for (const auto& i : items) levels.push_back(i.level);
  // Must be decided before `items` is moved. A widget with items is "ok" even when they all
  // failed; their own states tell that.
  std::string state = items.empty() ? "empty" : "ok";
  return WidgetOut{std::move(id), worst_level(levels), std::move(state), std::nullopt, collected_at, std::move(items)};
}

WidgetOut WidgetOut::failed(std::string id, std::string state, std::string code, uint64_t collected_at) {
  return WidgetOut{std::move(id), Level::unknown, std::move(state), std::move(code), collected_at, {}};
}

// Two items unknown with "no_tool" become one widget with that code and no items. If one had
// "timeout" instead, or state "error", both would stay as items.
WidgetOut widget_or_all_unknown(std::string id, std::vector<Item> items, uint64_t collected_at) {
  bool collapse = !items.empty();
  for (const auto& i : items)
    if (i.state != "unknown" || i.code != items.front().code) collapse = false;
  if (collapse) {
    std::string code = items.front().code.value_or("unknown");
    return WidgetOut::failed(std::move(id), "unknown", std::move(code), collected_at);
  }
  return WidgetOut::from_items(std::move(id), std::move(items), collected_at);
}

namespace {

// JSON has no NaN or infinity, so these are written as null.
fw::Json number(double v) { return std::isfinite(v) ? fw::Json(v) : fw::Json(nullptr); }

template <class T>
fw::Json optional(const std::optional<T>& v) {
  return v ? fw::Json(*v) : fw::Json(nullptr);
}

}  // namespace

fw::Json to_json(Level l) { return level_name(l); }

fw::Json to_json(const Fact& f) {
  fw::Json series = fw::Json::array();
  // A non-finite sample becomes null instead of being dropped, so the other samples keep their
  // positions.
  for (double v : f.series) series.push_back(number(v));
  fw::Json j = fw::Json::object();
  j["key"] = f.key;
  j["value"] = f.value ? number(*f.value) : fw::Json(nullptr);
  j["text"] = optional(f.text);
  j["unit"] = f.unit;
  j["level"] = to_json(f.level);
  j["series"] = std::move(series);
  return j;
}

fw::Json to_json(const Item& i) {
  fw::Json facts = fw::Json::array();
  for (const auto& f : i.facts) facts.push_back(to_json(f));
  fw::Json j = fw::Json::object();
  j["id"] = i.id;
  j["label"] = i.label;
  j["level"] = to_json(i.level);
  j["state"] = i.state;
  j["code"] = optional(i.code);
  j["facts"] = std::move(facts);
  return j;
}

fw::Json to_json(const WidgetOut& w) {
  fw::Json items = fw::Json::array();
  for (const auto& i : w.items) items.push_back(to_json(i));
  fw::Json j = fw::Json::object();
  j["id"] = w.id;
  j["level"] = to_json(w.level);
  j["state"] = w.state;
  j["code"] = optional(w.code);
  j["collectedAt"] = w.collected_at;
  j["items"] = std::move(items);
  return j;
}

}  // namespace monitor
