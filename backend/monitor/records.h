// What every monitor collector returns: a widget holding items holding facts,
// each with a level. The monitor panel reads their JSON form as it stands, so
// the member order of each record is its field order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace monitor {

enum class Level { normal = 0, warn = 1, danger = 2, unknown = 3 };

// "normal", "warn", "danger", "unknown".
const char* level_name(Level l);
// Severity for roll-ups: unknown < normal < warn < danger.
int severity(Level l);
// Starts at unknown and takes an element only when it is strictly more severe,
// so an empty list is unknown and unknown + normal is normal.
Level worst_level(const std::vector<Level>& levels);

// The short error codes of items and widgets.
inline constexpr const char* kCodes[] = {
    "no_tool",    "no_credentials", "denied",   "not_found",  "aws_error", "timeout", "parse",
    "ssh_failed", "key_missing",    "no_docker", "connect",   "network",   "no_token", "auth",
    "rate_limit", "http",           "no_file",  "internal",   "mem_read",
};
bool known_code(std::string_view code);

struct Fact {
  std::string key;
  std::optional<double> value;
  std::optional<std::string> text;
  std::string unit;
  Level level = Level::unknown;
  std::vector<double> series;  // oldest first

  static Fact num(std::string key, std::string unit, Level level, double value);
  static Fact text_fact(std::string key, std::string text, Level level);
  static Fact missing(std::string key, std::string unit);
};

struct Item {
  std::string id;  // unique within its widget; part of alert keys
  std::string label;
  Level level = Level::unknown;
  std::string state;  // "ok", "error" or "unknown"
  std::optional<std::string> code;
  std::vector<Fact> facts;

  // Level is the worst of the facts.
  static Item ok(std::string id, std::string label, std::vector<Fact> facts);
  // The fault lies with the target or its configuration.
  static Item error(std::string id, std::string label, std::string code, Level level);
  // The measurement could not be made.
  static Item unknown(std::string id, std::string label, std::string code);
};

// "key_missing" is the user's to mend (an error at warn); every other code
// means the check could not be made.
Item code_item(std::string id, std::string label, std::string code);

struct WidgetOut {
  std::string id;
  Level level = Level::unknown;
  std::string state;  // "ok", "empty", "unknown" or "error"
  std::optional<std::string> code;
  uint64_t collected_at = 0;  // seconds since the epoch
  std::vector<Item> items;

  static WidgetOut from_items(std::string id, std::vector<Item> items, uint64_t collected_at);
  static WidgetOut failed(std::string id, std::string state, std::string code, uint64_t collected_at);
};

// One cause shared by every target (no aws program, no credentials) shows
// once for the whole widget instead of once per item.
WidgetOut widget_or_all_unknown(std::string id, std::vector<Item> items, uint64_t collected_at);

fw::Json to_json(Level l);
fw::Json to_json(const Fact& f);
fw::Json to_json(const Item& i);
fw::Json to_json(const WidgetOut& w);

}  // namespace monitor
