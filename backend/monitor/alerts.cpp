#include "monitor/alerts.h"

#include <charconv>
#include <cstdio>
#include <unordered_set>

#include "remote/phone_push.h"

namespace monitor {

namespace {

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool skipped_fact(std::string_view key) {
  static const std::unordered_set<std::string_view> kSkip = {
      "mem",   "memTotal", "file",    "fileAt",  "name",     "since",   "infos",
      "image", "server",   "service", "project", "expires", "restarts", "failures"};
  return kSkip.count(key) > 0;
}

std::string first_text(const Item& item, std::string_view key) {
  for (const auto& f : item.facts)
    if (f.key == key) return f.text.value_or("");
  return "";
}

std::string heading(const WidgetOut& w, const Item& item) {
  if (w.id == "memory") return "컴퓨터 메모리";
  if (w.id == "audit") return "인프라 점검";
  if (w.id == "containers") {
    std::string out;
    for (const std::string& part : {first_text(item, "server"), first_text(item, "project")})
      if (!part.empty()) out += part + " / ";
    return out + item.label;
  }
  return item.label;
}

}  // namespace

const char* metric_label(std::string_view key) {
  static const std::pair<std::string_view, const char*> kLabels[] = {
      {"memAvail", "가용 메모리"},    {"disk", "디스크 사용률"},      {"swap", "스왑 사용률"},
      {"swapUsed", "스왑 사용량"},    {"reboot", "재부팅 필요"},      {"cpu", "CPU"},
      {"burst", "버스트 여유"},       {"state", "컨테이너 상태"},     {"restartsDelta", "컨테이너 재시작 증가"},
      {"status", "응답 코드"},        {"ms", "응답 시간"},            {"daysLeft", "인증서 남은 기간"},
      {"projectStatus", "프로젝트 상태"}, {"backupAge", "백업 경과"}, {"failure", "점검 실패 항목"},
      {"pressure", "메모리 압박"},    {"rss", "MCP 메모리"},
  };
  for (const auto& [k, v] : kLabels)
    if (k == key) return v;
  return "지표";
}

std::string value_text(const Fact& f) {
  if (f.text) return *f.text;
  if (f.key == "pressure") {
    if (!f.value) return "";
    return *f.value >= 4 ? "위험" : *f.value >= 2 ? "경고" : "정상";
  }
  if (!f.value) return "";
  double v = *f.value;
  if (f.unit == "GB") {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fGB", v);
    return buf;
  }
  if (f.unit == "d") return shortest(v) + "일";
  if (f.unit == "h") return shortest(v) + "시간";
  return shortest(v) + f.unit;
}

std::vector<Obs> observations(const std::vector<WidgetOut>& widgets) {
  std::vector<Obs> out;
  for (const auto& w : widgets) {
    for (const auto& item : w.items) {
      if (item.state != "ok") continue;
      std::string label = heading(w, item);
      for (const auto& f : item.facts) {
        if (skipped_fact(f.key)) continue;
        if (w.id == "memory" && f.key != "swapUsed" && f.key != "pressure" &&
            !(f.key == "rss" && item.id == "cat:mcp"))
          continue;
        Obs o;
        o.key = w.id + "|" + item.id + "|" + f.key;
        o.widget = w.id;
        o.label = label;
        o.fact = f.key;
        o.detail = (w.id == "audit" && f.key == "failure")
                       ? std::string("새 실패 항목")
                       : trim(std::string(metric_label(f.key)) + " " + value_text(f));
        o.bad = f.level == Level::danger;
        o.known = f.level != Level::unknown;
        out.push_back(std::move(o));
      }
    }
  }
  return out;
}

std::vector<std::string> failing_prefixes(const std::vector<WidgetOut>& widgets) {
  std::vector<std::string> out;
  for (const auto& w : widgets) {
    if (w.items.empty() && w.state != "empty") out.push_back(w.id + "|");
    for (const auto& item : w.items)
      if (item.state != "ok") out.push_back(w.id + "|" + item.id + "|");
  }
  return out;
}

Compared compare(const std::vector<Obs>& obs, const std::vector<std::string>& prefixes,
                 const std::set<std::string>& previous) {
  Compared c;
  std::set<std::string> seen;
  for (const auto& o : obs) {
    seen.insert(o.key);
    bool was = previous.count(o.key) > 0;
    if (o.known && o.bad) {
      c.next.insert(o.key);
      if (!was) c.events.push_back({o, false});
    } else if (o.known) {
      if (was && o.fact != "restartsDelta") c.events.push_back({o, true});
    } else if (was) {
      c.next.insert(o.key);
    }
  }
  for (const auto& key : previous) {
    if (seen.count(key)) continue;
    for (const auto& p : prefixes)
      if (key.starts_with(p)) {
        c.next.insert(key);
        break;
      }
  }
  return c;
}

std::vector<Event> switched_on(const std::vector<Event>& events, const AlertItems& items) {
  const std::pair<const char*, bool> kSwitches[] = {
      {"lightsail", items.lightsail}, {"servers", items.servers}, {"containers", items.containers},
      {"health", items.health},       {"supabase", items.supabase}, {"tls", items.tls},
      {"cost", items.cost},           {"audit", items.audit},       {"memory", items.memory},
  };
  std::vector<Event> out;
  for (const auto& e : events)
    for (const auto& [id, on] : kSwitches)
      if (e.obs.widget == id) {
        if (on) out.push_back(e);
        break;
      }
  return out;
}

std::vector<Push> build_pushes(const std::vector<Event>& events) {
  const std::string prefix = "[서비스 모니터링] ";
  std::vector<Push> out;
  if (events.size() < 5) {
    for (const auto& e : events) {
      if (e.recovery) out.push_back({prefix + e.obs.label + " 회복", e.obs.detail + " (회복)"});
      else out.push_back({prefix + e.obs.label, e.obs.detail + " (이상)"});
    }
    return out;
  }
  size_t problems = 0, recoveries = 0;
  std::vector<std::string> headings;
  for (const auto& e : events) {
    (e.recovery ? recoveries : problems)++;
    bool known = false;
    for (const auto& h : headings) known = known || h == e.obs.label;
    if (!known) headings.push_back(e.obs.label);
  }
  std::string joined;
  for (size_t i = 0; i < headings.size() && i < 3; ++i) joined += (i ? ", " : "") + headings[i];
  std::string suffix = headings.size() > 3 ? " 외 " + std::to_string(headings.size() - 3) + "곳" : "";
  out.push_back({prefix + "이상 " + std::to_string(problems) + "건 · 회복 " + std::to_string(recoveries) + "건",
                 joined + suffix + ". 앱에서 확인하세요."});
  return out;
}

bool deliver(const Notify& notify, const std::vector<Push>& pushes) {
  bool all = true;
  for (const auto& p : pushes) {
    auto r = notify(p.title, p.body);
    if (!r) all = false;
  }
  return all;
}

bool deliver(fw::App& app, const std::vector<Push>& pushes) {
  return deliver([&](const std::string& t, const std::string& b) { return phone_push::notify_kind(app, t, b, "monitor"); },
                 pushes);
}

std::string active_bytes(const std::set<std::string>& keys) {
  fw::Json arr = fw::Json::array();
  for (const auto& k : keys) arr.push_back(k);
  return arr.dump();
}

std::optional<std::set<std::string>> parse_active(std::string_view bytes) {
  fw::Json v = fw::Json::parse(bytes, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  for (const auto& e : v)
    if (!e.is_string()) return std::nullopt;
  std::set<std::string> out;
  for (size_t i = 0; i < v.size() && i < kMaxActiveKeys; ++i) out.insert(v[i].get<std::string>());
  return out;
}

}  // namespace monitor
