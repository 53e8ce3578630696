/*
 * Describes a folder of service units as JSON objects keyed like a launch agent's property list.
 * read_dir drives everything: it parses each service file into a multimap, turns single values
 * into JSON with the small parsers below, then looks for a timer with the same stem to add the
 * schedule. The parsers share no state. A duration, output or calendar value they don't understand
 * comes back as nothing, which drops that value and leaves the rest of the job in the report.
 */
#include "platform/user_units.h"

#include <map>
#include <sstream>
#include <string>

#include "framework/fs.h"

namespace user_units {
namespace {

// All-blank input makes both searches return npos, so that case is answered before the substr
// arithmetic is used.
std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string_view::npos ? "" : std::string(s.substr(a, b - a + 1));
}

// Key=value lines of a unit file (sections ignored: the keys used here do
// not repeat across them); a later line adds to the list of its key.
std::optional<std::multimap<std::string, std::string>> read_unit(const std::filesystem::path& p) {
  auto text = fw::read_file(p);
  if (!text) return std::nullopt;
  std::istringstream f(*text);
  std::multimap<std::string, std::string> out;
  std::string line;
  while (std::getline(f, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    // Only the first "=" splits, so a value may hold more of them: "Environment=A=B" is stored as
    // key "Environment" with value "A=B".
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    out.emplace(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
  return out;
}

// Equal keys in a multimap keep their insertion order, so the element before the range's end is
// the assignment written last in the file. The empty range must be ruled out first, because
// std::prev would otherwise step to another key's entry or before the beginning.
std::optional<std::string> last(const std::multimap<std::string, std::string>& m, const std::string& k) {
  auto [a, b] = m.equal_range(k);
  if (a == b) return std::nullopt;
  return std::prev(b)->second;
}

// "%%" is a plain "%"; other specifiers stay as written.
std::string unpercent(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    // Steps over the second "%" of a pair: "100%%" gives "100%", while "%h" passes through whole.
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return out;
}

// "append:/tmp/a.log" gives "/tmp/a.log"; a value with neither prefix, such as "journal", gives
// nothing and read_dir leaves the key out.
std::optional<std::string> output_path(std::string_view v) {
  for (std::string_view p : {"append:", "file:"})
    if (v.substr(0, p.size()) == p) return unpercent(v.substr(p.size()));
  return std::nullopt;
}

// Sunday counts as 0, so "Mon" gives 1. The match is exact and case-sensitive, and -1 marks a word
// that is no day.
int weekday(std::string_view d) {
  static const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int i = 0; i < 7; ++i)
    if (d == names[i]) return i;
  return -1;
}

// The length limit keeps n at 99 or below, so the sum can't overflow. With max 23, "7" gives 7 and
// "24" gives nothing.
std::optional<int> two_digits(std::string_view s, int max) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

}  // namespace

std::vector<std::string> exec_words(std::string_view line) {
  // Prefix characters that only change how the command is run.
  size_t k = line.find_first_not_of(" \t");
  while (k != std::string_view::npos && k < line.size() && std::string_view("-@:+!").find(line[k]) != std::string_view::npos) ++k;
  std::vector<std::string> out;
  if (k == std::string_view::npos) return out;
  std::string word;
  // Tracked apart from the word's text so that a quoted empty argument survives: a "" b yields
  // three words, the middle one empty.
  bool in_word = false;
  char quote = 0;
  for (size_t i = k; i < line.size(); ++i) {
    char c = line[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        // Inside quotes \n and \t become control characters; after a backslash a different
        // character stands for itself, which lets a quote contain its own mark.
        word += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (in_word) out.push_back(word), word.clear(), in_word = false;
      continue;
    }
    in_word = true;
    if (c == '"' || c == '\'') quote = c;
    else if (c == '\\' && i + 1 < line.size()) word += line[++i];
    else word += c;
  }
  if (in_word) out.push_back(word);
  // Doubled signs are undone after splitting, on whole words, so "$$HOME" ends up as "$HOME".
  for (auto& w : out) {
    w = unpercent(w);
    std::string plain;
    for (size_t i = 0; i < w.size(); ++i) {
      plain += w[i];
      if (w[i] == '$' && i + 1 < w.size() && w[i + 1] == '$') ++i;
    }
    w = std::move(plain);
  }
  return out;
}

std::optional<long long> parse_seconds(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string piece;
  long long total = 0;
  bool any = false;
  while (in >> piece) {
    size_t k = 0;
    while (k < piece.size() && piece[k] >= '0' && piece[k] <= '9') ++k;
    // At most 12 digits keeps stoll from throwing and, even multiplied by 86400 for days, leaves
    // each product well inside 64 bits.
    if (k == 0 || k > 12) return std::nullopt;
    long long n = std::stoll(piece.substr(0, k));
    std::string unit = piece.substr(k);
    long long mult;
    if (unit.empty() || unit == "s" || unit == "sec") mult = 1;
    else if (unit == "m" || unit == "min") mult = 60;
    else if (unit == "h" || unit == "hr") mult = 3600;
    else if (unit == "d") mult = 86400;
    else return std::nullopt;
    // Pieces add up: "1h 30min" is 3600 + 30 * 60 = 5400. Written without the space, the unit
    // reads "h30min" and the whole text is refused.
    total += n * mult;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<fw::Json> parse_calendar(std::string_view text) {
  std::string t = trim(text);
  if (t == "hourly") return fw::Json{{"Minute", 0}};
  if (t == "daily") return fw::Json{{"Hour", 0}, {"Minute", 0}};
  std::istringstream in(t);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  std::optional<int> day;
  // A third word can only be a leading weekday. Once it is removed, both forms share the checks
  // below: "Mon *-*-* 09:30" gives Weekday 1, Hour 9, Minute 30.
  if (words.size() == 3) {
    int d = weekday(words[0]);
    if (d < 0) return std::nullopt;
    day = d;
    words.erase(words.begin());
  }
  if (words.size() != 2 || words[0] != "*-*-*") return std::nullopt;
  size_t colon = words[1].find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto h = two_digits(std::string_view(words[1]).substr(0, colon), 23);
  // Everything after the first colon must be the minute, so "09:30:00" yields nothing here.
  auto m = two_digits(std::string_view(words[1]).substr(colon + 1), 59);
  if (!h || !m) return std::nullopt;
  fw::Json out = fw::Json::object();
  if (day) out["Weekday"] = *day;
  out["Hour"] = *h;
  out["Minute"] = *m;
  return out;
}

std::vector<fw::Json> read_dir(const std::filesystem::path& dir) {
  std::vector<fw::Json> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that is absent or can't be opened gives an empty list, not an error.
  if (ec) return out;
  for (const auto& e : it) {
    const auto& p = e.path();
    if (p.extension() != ".service") continue;
    auto unit = read_unit(p);
    if (!unit) continue;
    std::string label = p.stem().string();
    if (label.empty()) continue;
    fw::Json job = fw::Json::object();
    job["Label"] = label;
    if (auto exec = last(*unit, "ExecStart")) {
      fw::Json args = fw::Json::array();
      for (auto& w : exec_words(*exec)) args.push_back(w);
      job["ProgramArguments"] = args;
    }
    if (last(*unit, "Restart") == "always") job["KeepAlive"] = true;
    if (auto v = last(*unit, "StandardOutput"))
      if (auto path = output_path(*v)) job["StandardOutPath"] = *path;
    if (auto v = last(*unit, "StandardError"))
      if (auto path = output_path(*v)) job["StandardErrorPath"] = *path;
    if (auto timer = read_unit(dir / (label + ".timer"))) {
      if (auto v = last(*timer, "OnUnitActiveSec"))
        if (auto s = parse_seconds(*v)) job["StartInterval"] = *s;
      fw::Json cal = fw::Json::array();
      auto [a, b] = timer->equal_range("OnCalendar");
      for (auto i = a; i != b; ++i)
        if (auto c = parse_calendar(i->second)) cal.push_back(*c);
      // One interval is stored as a plain object, several as an array. Entries parse_calendar
      // rejected aren't counted, and with none left the key is absent.
      if (cal.size() == 1) job["StartCalendarInterval"] = cal[0];
      else if (cal.size() > 1) job["StartCalendarInterval"] = cal;
    }
    out.push_back(std::move(job));
  }
  return out;
}

}  // namespace user_units
