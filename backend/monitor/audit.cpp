/*
 * Turns the newest dated report in a directory under the user's home into the audit widget.
 * collect_audit picks the file by its name, refuses one that is too large, not a regular file or
 * not UTF-8, and passes the text through parse_audit to audit_widget, which makes one summary item
 * and one item per failure. A report that cannot be found or read ends in the same no_file widget,
 * while an absent directory gives a widget without items. Only collect_audit touches the disk; the
 * other two work on the values they are given.
 */
#include "monitor/audit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>

#include "framework/dirs.h"
#include "framework/fs.h"
#include "framework/text.h"
#include "monitor/probe.h"

namespace monitor {

namespace {

constexpr size_t kMaxReportBytes = 131072;
constexpr size_t kMaxMessageChars = 120;
constexpr double kStaleHours = 36.0;

std::string trim(std::string_view line) {
  std::u32string chars = text::trim_white_space(text::decode_lossy(line));
  std::string out;
  for (char32_t c : chars) text::append_utf8(out, c);
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// YYYY-MM-DD.txt, digits not checked for forming a real date.
bool is_report_name(std::string_view name) {
  // Ten date characters and four for the extension make 14, so a name such as 2024-05-01.txt.bak
  // is refused by length alone.
  if (name.size() != 14 || name.substr(10) != ".txt") return false;
  for (size_t i = 0; i < 10; ++i) {
    char c = name[i];
    if (i == 4 || i == 7) {
      if (c != '-') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

WidgetOut no_file(uint64_t now) { return WidgetOut::failed("audit", "unknown", "no_file", now); }

}  // namespace

AuditReport parse_audit(std::string_view text) {
  static constexpr std::string_view kFail = "\xE2\x9C\x97";  // ✗
  static constexpr std::string_view kInfo = "\xC2\xB7";      // ·
  AuditReport report;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    if (starts_with(line, kFail)) {
      // The mark is cut off by its byte length and the rest trimmed again; a line holding nothing
      // but the mark leaves an empty message and is not counted.
      std::string message = text::take_chars(trim(std::string_view(line).substr(kFail.size())), kMaxMessageChars);
      if (!message.empty()) report.failures.push_back(std::move(message));
    } else if (starts_with(line, kInfo)) {
      ++report.infos;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return report;
}

WidgetOut audit_widget(const AuditReport& report, uint64_t file_mtime, const std::string& file_name,
                       uint64_t now) {
  // A file time ahead of the clock counts as age 0, because the unsigned subtraction would
  // otherwise wrap to a huge age.
  double age_hours = file_mtime > now ? 0.0 : static_cast<double>(now - file_mtime) / 3600.0;
  std::vector<Fact> facts;
  facts.push_back(Fact::num("failures", "", report.failures.empty() ? Level::normal : Level::danger,
                            static_cast<double>(report.failures.size())));
  facts.push_back(Fact::num("infos", "", Level::normal, static_cast<double>(report.infos)));
  // The level is judged on the exact hours and the value is rounded: 131040 seconds are 36.4
  // hours, shown as 36 but already warn.
  facts.push_back(Fact::num("fileAge", "h", age_hours > kStaleHours ? Level::warn : Level::normal,
                            std::round(age_hours)));
  facts.push_back(Fact::num("fileAt", "", Level::normal, static_cast<double>(file_mtime)));
  facts.push_back(Fact::text_fact("file", file_name, Level::normal));
  std::vector<Item> items;
  items.push_back(Item::ok("summary", "summary", std::move(facts)));
  for (const auto& message : report.failures)
    items.push_back(Item::ok("fail:" + message, message, {Fact::text_fact("failure", "fail", Level::danger)}));
  return WidgetOut::from_items("audit", std::move(items), now);
}

WidgetOut collect_audit(uint64_t now) {
  auto home = home_dir();
  if (!home) return no_file(now);
  const std::string dir = (fw::dot_dir(*home) / "infra-audit" / "status").string();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return WidgetOut::from_items("audit", {}, now);

  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return no_file(now);
  std::string newest;
  bool found = false;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = text::lossy_utf8(entry->d_name);
    // Year, month and day have fixed widths, so text order is date order and the greatest name is
    // the newest report, whatever order readdir returns.
    if (is_report_name(name) && (!found || name > newest)) {
      newest = std::move(name);
      found = true;
    }
  }
  ::closedir(listing);
  if (!found) return no_file(now);

  const std::string path = dir + "/" + newest;
  struct stat file {};
  // lstat does not follow links, so a symbolic link with a report's name fails the regular-file
  // test.
  if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
      static_cast<uint64_t>(file.st_size) > kMaxReportBytes)
    return no_file(now);
  auto bytes = fw::read_file(path, kMaxReportBytes);
  if (!bytes || !text::is_utf8(*bytes)) return no_file(now);
  // A time before 1970 does not fit the unsigned type and is replaced by now, which makes the age
  // 0.
  uint64_t mtime = file.st_mtim.tv_sec >= 0 ? static_cast<uint64_t>(file.st_mtim.tv_sec) : now;
  return audit_widget(parse_audit(*bytes), mtime, newest, now);
}

}  // namespace monitor
