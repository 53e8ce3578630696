/*
 * Runs the probe script over ssh for the targets in parallel, parses the sections it prints into
 * raw records and builds two widgets from those. Collection checks the host, settles on one
 * address for a name and finds the key file before ssh is started; a step that fails gives a short
 * code in place of the record. Both widget builders take the same result list, and the thresholds
 * are applied there, not while parsing. The restart counts used for comparison live in a map the
 * caller owns and must keep between snapshots.
 */
#include "monitor/servers.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "framework/json.h"
#include "framework/text.h"
#include "monitor/address_guard.h"
#include "monitor/probe.h"

namespace monitor {

namespace {

// A fixed ASCII set, so the result does not depend on the locale and negative char values need no
// cast.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Runs of whitespace count as one gap, so padded table columns give no empty fields. The pieces
// are views into `s`, which must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// A final newline adds no empty line, but blank lines inside are kept: "a\r\n\nb\n" gives "a", ""
// and "b". The results are views into `s`.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

std::optional<double> number(std::string_view s) {
  // std::from_chars does not accept a leading plus sign.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // `ec` catches text without a number or out of range, `p` catches a leftover tail: "12%" is
  // refused, not read as 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A minus sign, a fraction or a value beyond 64 bits gives no count, since from_chars for an
// unsigned type neither takes a sign nor wraps.
std::optional<uint64_t> unsigned_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

template <class Keep>
std::string filter(std::string_view s, size_t limit, Keep keep) {
  std::string out;
  for (char c : s) {
    // The limit counts characters kept, not characters read, so dropped ones do not use it up.
    if (out.size() >= limit) break;
    if (keep(c)) out.push_back(c);
  }
  return out;
}

// Container names from ps, stats and restarts must all pass through this same filter, or the rows
// would not match each other.
std::string name_filter(std::string_view s) { return filter(s, 64, name_char); }

// Control characters dropped, the first `limit` characters kept.
std::string printable(std::string_view s, size_t limit) {
  std::string out;
  size_t kept = 0;
  // Working on decoded code points makes the limit count characters, so a multibyte one is never
  // cut in half.
  for (char32_t c : text::decode_lossy(s)) {
    if (kept >= limit) break;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

// A missing key and a value that is not a string both give "", so callers cannot tell them from an
// empty text.
std::string json_text(const fw::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

std::vector<fw::Json> json_lines(std::string_view section) {
  std::vector<fw::Json> out;
  for (auto line : lines(section)) {
    // The last argument turns exceptions off: a line that is not JSON comes back discarded and is
    // skipped, and the rest of the section is still used.
    auto j = fw::Json::parse(trim(line), nullptr, false);
    if (!j.is_discarded() && j.is_object()) out.push_back(std::move(j));
  }
  return out;
}

std::string image_of(std::string_view image) {
  image = image.substr(0, image.find('@'));
  size_t slash = image.rfind('/');
  // The search for the tag starts at the last slash so that a registry port is not taken for one:
  // "localhost:5000/app:1.2@sha256:ab" first loses the digest, then ":1.2", and leaves
  // "localhost:5000/app".
  size_t colon = image.find(':', slash == std::string_view::npos ? 0 : slash);
  image = image.substr(0, colon);
  return filter(image, 80, [](char c) { return name_char(c) || c == '/' || c == ':'; });
}

double round_half_away(double v) { return std::round(v); }
double round1(double v) { return std::round(v * 10) / 10; }

}  // namespace

std::vector<std::string> ssh_args(const std::string& host, const std::optional<std::string>& key_path,
                                  const std::optional<std::string>& address) {
  // BatchMode stops ssh from waiting for a password nobody can type. The connect timeout is
  // shorter than the usual 25 s deadline, so an unreachable host can end as an ssh failure before
  // the child is killed.
  std::vector<std::string> args{"-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "LogLevel=ERROR"};
  if (key_path) {
    // IdentitiesOnly keeps ssh from also offering unrelated keys held by the agent, which could
    // use up the server's login attempts.
    args.insert(args.end(), {"-o", "IdentitiesOnly=yes", "-i", *key_path});
  }
  if (address) {
    // Options on the command line win over the user's ssh configuration, so
    // a HostName set there for this name cannot move the connection either.
    const std::string name(ssh_host_part(host));
    args.insert(args.end(), {"-o", "HostName=" + *address, "-o", "HostKeyAlias=" + name});
  }
  // The "--" ends the options, so a host starting with a dash is not read as one. The script is a
  // single argument that the remote shell runs.
  args.insert(args.end(), {"--", host, kProbeScript});
  return args;
}

// Only the part before the slash counts, and the unit must match exactly; "--" or an unlisted unit
// gives no value. "512KiB" gives 0.5.
std::optional<double> parse_mem_usage(std::string_view text) {
  std::string_view used = trim(text.substr(0, text.find('/')));
  size_t n = 0;
  while (n < used.size() && ((used[n] >= '0' && used[n] <= '9') || used[n] == '.')) ++n;
  auto value = number(used.substr(0, n));
  if (n == 0 || !value) return std::nullopt;
  std::string_view unit = used.substr(n);
  constexpr double kMb = 1048576.0;
  if (unit == "KiB") return *value / 1024;
  if (unit == "MiB") return *value;
  if (unit == "GiB") return *value * 1024;
  if (unit == "TiB") return *value * 1048576;
  // Decimal units are powers of 1000, so they go through bytes: "100MB" is 100,000,000 /
  // 1,048,576, about 95.4.
  if (unit == "kB" || unit == "KB") return *value * 1e3 / kMb;
  if (unit == "MB") return *value * 1e6 / kMb;
  if (unit == "GB") return *value * 1e9 / kMb;
  if (unit == "TB") return *value * 1e12 / kMb;
  if (unit == "B") return *value / kMb;
  return std::nullopt;
}

ProbeResult parse_probe_output(std::string_view raw_out) {
  const std::string out = text::lossy_utf8(raw_out);
  std::map<std::string, std::string> sections;
  std::string* current = nullptr;
  for (auto line : lines(out)) {
    if (line.size() >= 2 && line.substr(0, 2) == "##") {
      // The lookup creates the section even if no text follows, which "nodocker" relies on because
      // only its presence is tested. Map elements do not move when others are added, so the
      // pointer stays valid. Text before the first marker is dropped.
      current = &sections[std::string(trim(line.substr(2)))];
      continue;
    }
    if (current) {
      current->append(line);
      current->push_back('\n');
    }
  }
  auto free_it = sections.find("free");
  if (free_it == sections.end()) return std::string("parse");

  RemoteRaw raw;
  bool mem_found = false;
  for (auto line : lines(free_it->second)) {
    auto f = fields(line);
    if (f.empty()) continue;
    if (f[0] == "Mem:" && f.size() >= 4) {
      std::vector<double> nums;
      for (size_t i = 1; i < f.size(); ++i)
        if (auto v = number(f[i])) nums.push_back(*v);
      if (nums.size() >= 3) {
        // Six or more numbers: the sixth is the available memory. Five: free plus the fifth.
        // Fewer: free alone. A sixth number of 1048576000 bytes gives 1000 MB.
        double avail = nums.size() >= 6 ? nums[5] : nums[2] + (nums.size() == 5 ? nums[4] : 0);
        raw.memTotalMb = nums[0] / 1048576.0;
        raw.memAvailMb = avail / 1048576.0;
        mem_found = true;
      }
    } else if (f[0] == "Swap:" && f.size() >= 3) {
      auto total = number(f[1]), used = number(f[2]);
      // No Swap line at all leaves both values at 0, but one whose numbers cannot be read fails
      // the whole probe.
      if (!total || !used) return std::string("parse");
      raw.swapTotal = *total;
      raw.swapUsed = *used;
    }
  }
  // The default of 0 MB available would fall below any positive limit and show a false danger.
  if (!mem_found) return std::string("parse");

  auto df_it = sections.find("df");
  if (df_it == sections.end()) return std::string("parse");
  // The last line that is neither blank nor the header wins. The view points into the section map,
  // which outlives it.
  std::optional<std::string_view> df_line;
  for (auto line : lines(df_it->second)) {
    auto t = trim(line);
    if (!t.empty() && t.substr(0, 10) != "Filesystem") df_line = t;
  }
  if (!df_line) return std::string("parse");
  auto df = fields(*df_line);
  if (df.size() < 4) return std::string("parse");
  auto used = number(df[2]), avail = number(df[3]);
  // Written as a negated comparison so that NaN is refused along with zero, before the division
  // below.
  if (!used || !avail || !(*used + *avail > 0)) return std::string("parse");
  // Measured against used plus available, not the disk's size, so space reserved by the file
  // system is left out: 45 used and 45 available of 100 is 50 %, not 45 %.
  raw.diskPct = *used / (*used + *avail) * 100;

  // The script prints this marker when `docker ps` fails, so it covers both a missing docker and a
  // daemon that does not answer.
  if (sections.count("nodocker")) {
    raw.docker = false;
  } else {
    raw.docker = true;
    // A missing section reads as empty here and gives no containers. This loop must run before the
    // stats and restarts loops, which only fill in containers already listed, although stats is
    // printed first.
    for (const auto& obj : json_lines(sections["ps"])) {
      std::string names = json_text(obj, "Names");
      ContainerRaw c;
      // Names can be a comma-separated list; the first one identifies the container.
      c.name = name_filter(std::string_view(names).substr(0, names.find(',')));
      if (c.name.empty()) continue;
      std::string labels = json_text(obj, "Labels");
      size_t start = 0;
      // Walks "key=value" pieces between commas. A comma inside a label's value splits it, and a
      // piece without "=" is passed over. The first non-empty project and service win.
      while (start <= labels.size()) {
        size_t comma = labels.find(',', start);
        if (comma == std::string::npos) comma = labels.size();
        std::string_view piece = std::string_view(labels).substr(start, comma - start);
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos) {
          auto key = trim(piece.substr(0, eq));
          auto value = name_filter(trim(piece.substr(eq + 1)));
          if (key == "com.docker.compose.project" && c.project.empty()) c.project = value;
          if (key == "com.docker.compose.service" && c.service.empty()) c.service = value;
        }
        start = comma + 1;
      }
      c.image = image_of(json_text(obj, "Image"));
      c.state = printable(json_text(obj, "State"), 20);
      // container_state_level compares against lower-case words.
      for (auto& ch : c.state)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      c.status = printable(json_text(obj, "Status"), 60);
      raw.containers.push_back(std::move(c));
    }
    // The pointer is good only while the vector does not grow, which holds once the ps loop is
    // done. If two names are equal after filtering, the first container is found.
    auto find = [&](const std::string& name) -> ContainerRaw* {
      for (auto& c : raw.containers)
        if (c.name == name) return &c;
      return nullptr;
    };
    for (const auto& obj : json_lines(sections["stats"])) {
      ContainerRaw* c = find(name_filter(json_text(obj, "Name")));
      if (!c) continue;
      c->mem = parse_mem_usage(json_text(obj, "MemUsage"));
      // The text must outlive the view that trims it.
      const std::string cpu_text = json_text(obj, "CPUPerc");
      std::string_view cpu = trim(cpu_text);
      while (!cpu.empty() && cpu.back() == '%') cpu.remove_suffix(1);
      // "0.15%" gives 0.15; text that is no number leaves cpu unset, so the widget shows it as
      // missing instead of 0.
      c->cpu = number(cpu);
    }
    for (auto line : lines(sections["restarts"])) {
      auto f = fields(line);
      if (f.size() < 2) continue;
      // docker inspect writes names with a leading slash ("/web 3"), ps without one.
      std::string_view name = f[0];
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      ContainerRaw* c = find(name_filter(name));
      auto count = unsigned_count(f[1]);
      if (c && count) c->restarts = count;
    }
  }
  auto reboot = sections.find("reboot");
  // A missing section counts as no reboot needed, not as a parse failure.
  raw.reboot = reboot != sections.end() && trim(reboot->second) == "yes";
  return raw;
}

ProbeResult collect_one_server(const ServerTarget& target) {
  unsigned deadline = 25;
#ifdef ZK_TEST_BUILD
  // Test labs on a loaded machine may need longer for ssh's key exchange.
  if (const char* s = std::getenv("ZK_TEST_SSH_DEADLINE_SECS"); s && *s) {
    uint32_t secs = 0;
    // Zero or unreadable text keeps the default deadline.
    if (text::parse_u32(s, secs) && secs > 0) deadline = secs;
  }
#endif
  return collect_one_server_via(target, "/usr/bin/ssh", deadline);
}

ProbeResult collect_one_server_via(const ServerTarget& target, const std::string& ssh_program,
                                   unsigned deadline_secs, const Lookup& lookup) {
  std::string host_part(ssh_host_part(target.host));
  if (!ssh_host_literal_ok(host_part)) return std::string("ssh_failed");
  // ssh resolving the name itself could reach an address other than the one
  // checked here (a second answer, a changed record): it gets the address.
  std::optional<std::string> address;
  if (classify_host(host_part).kind == HostClass::Kind::Name) {
    auto addrs = lookup.lookup(host_part, 22);
    if (!addrs || addrs->empty()) return std::string("ssh_failed");
    // One denied address refuses the whole host, even if the first address, the one ssh would get,
    // is acceptable.
    for (const auto& a : *addrs)
      if (ssh_denied_ip(a)) return std::string("ssh_failed");
    address = ip_text(addrs->front());
  }
  std::optional<std::string> key_path;
  if (target.key) {
    auto home = home_dir();
    if (!home) return std::string("key_missing");
    std::string path = *home + "/.ssh/" + *target.key;
    struct stat st {};
    // lstat does not follow links, so a key path that is itself a symbolic link is refused like a
    // missing file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string("key_missing");
    key_path = text::lossy_utf8(path);
  }
  // Passing true hands over SSH_AUTH_SOCK, so ssh can use keys held by the agent. Output is capped
  // at 512 KiB.
  auto outcome = run_limited(ssh_program, ssh_args(target.host, key_path, address), child_env(true), std::nullopt,
                             deadline_secs, 524288);
  if (auto* f = std::get_if<RunFailure>(&outcome)) return std::string(f->timed_out ? "timeout" : "no_tool");
  const auto& ran = std::get<RunOutput>(outcome);
  // ssh uses 255 for its own errors and otherwise passes on the remote status. Other non-zero
  // codes still go to the parser, which decides whether the output is usable.
  if (ran.code == 255) return std::string("ssh_failed");
  return parse_probe_output(ran.out);
}

std::vector<std::pair<ServerTarget, ProbeResult>> collect_servers_raw(const std::vector<ServerTarget>& targets) {
  // Each result carries a copy of its target, so the widgets need no separate list. An exception
  // costs only its own server, which gets "internal".
  return par_map(
      targets, [](const ServerTarget& t) { return std::pair<ServerTarget, ProbeResult>(t, collect_one_server(t)); },
      [](const ServerTarget& t) { return std::pair<ServerTarget, ProbeResult>(t, std::string("internal")); });
}

std::string service_name(const ContainerRaw& c) {
  if (!c.service.empty()) return c.service;
  if (c.project.empty()) return c.name;
  std::string_view rest = c.name;
  // With project "shop", "shop-web-1" becomes "web-1" here and "web" after the number is cut
  // below; "shop_db_2" becomes "db".
  if (rest.substr(0, c.project.size() + 1) == c.project + "-") rest.remove_prefix(c.project.size() + 1);
  else if (rest.substr(0, c.project.size() + 1) == c.project + "_") rest.remove_prefix(c.project.size() + 1);
  size_t sep = rest.find_last_of("-_");
  if (sep != std::string_view::npos) {
    bool digits = true;
    for (char ch : rest.substr(sep + 1))
      if (ch < '0' || ch > '9') digits = false;
    // Only a purely numeric ending is taken for a replica number, so "web-v2" keeps its ending.
    if (digits) rest = rest.substr(0, sep);
  }
  // Falls back to the full name if the cuts left nothing, as for "shop-" in project "shop".
  return rest.empty() ? c.name : std::string(rest);
}

Level container_state_level(std::string_view state, std::string_view status) {
  if (state == "running") return Level::normal;
  if (state == "created" || state == "paused" || state == "removing") return Level::warn;
  if (state == "restarting") return Level::danger;
  if (state == "exited" || state == "dead") {
    constexpr std::string_view kExited = "Exited (";
    // "Exited (0) 2 hours ago" gives warn, because the container is down even though it ended
    // well; "Exited (137)" gives danger. A status without a readable exit code is treated as a
    // failure.
    if (status.substr(0, kExited.size()) != kExited) return Level::danger;
    std::string_view code = status.substr(kExited.size());
    code = code.substr(0, code.find(')'));
    std::string_view digits = code;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    int32_t value = 0;
    auto [p, ec] = std::from_chars(code.data() + (code.size() - digits.size()), code.data() + code.size(), value);
    if (digits.empty() || ec != std::errc() || p != code.data() + code.size()) return Level::danger;
    if (!code.empty() && code.front() == '-' && value != 0) value = -value;
    return value == 0 ? Level::warn : Level::danger;
  }
  // A state word not listed above ranks lowest, so it cannot raise an alarm by itself.
  return Level::unknown;
}

WidgetOut servers_widget(const std::vector<std::pair<ServerTarget, ProbeResult>>& results, const Thresholds& th,
                         uint64_t now) {
  std::vector<Item> items;
  for (const auto& [target, result] : results) {
    const std::string id = "s:" + target.label;
    if (auto* code = std::get_if<std::string>(&result)) {
      items.push_back(code_item(id, target.label, *code));
      continue;
    }
    const auto& r = std::get<RemoteRaw>(result);
    const double mem_limit = th.memAvailMb;
    // Low is bad here, so the warning band lies above the limit: with a limit of 400 MB, below 400
    // is danger, 400 up to 500 is warn, and 500 is normal.
    Level mem = r.memAvailMb < mem_limit ? Level::danger : r.memAvailMb < 1.25 * mem_limit ? Level::warn : Level::normal;
    // Levels use the unrounded values. With a limit of 80, a disk at 79.96 % is warn although the
    // fact shows 80.
    Level disk = r.diskPct >= th.diskPct ? Level::danger : r.diskPct >= 0.9 * th.diskPct ? Level::warn : Level::normal;
    // A server without swap counts as 0 % used, which also avoids dividing by zero.
    double swap_pct = r.swapTotal > 0 ? 100 * r.swapUsed / r.swapTotal : 0;
    Level swap = swap_pct >= th.swapPct ? Level::danger : swap_pct >= 0.8 * th.swapPct ? Level::warn : Level::normal;
    items.push_back(Item::ok(id, target.label,
                             {Fact::num("memAvail", "MB", mem, round_half_away(r.memAvailMb)),
                              Fact::num("memTotal", "MB", Level::normal, round_half_away(r.memTotalMb)),
                              Fact::num("disk", "%", disk, round1(r.diskPct)),
                              Fact::num("swap", "%", swap, round1(swap_pct)),
                              Fact::text_fact("reboot", r.reboot ? "required" : "none",
                                              r.reboot ? Level::warn : Level::normal)}));
  }
  return widget_or_all_unknown("servers", std::move(items), now);
}

// Call this once per snapshot: it stores the counts it sees, so a second call with the same
// results would report increases of 0.
WidgetOut containers_widget(const std::vector<std::pair<ServerTarget, ProbeResult>>& results, const Thresholds& th,
                            std::map<std::string, uint64_t>& restarts, uint64_t now) {
  std::vector<Item> items;
  for (const auto& [target, result] : results) {
    // Without a record the container names are not known, so the server gets one item. Its stored
    // counts stay as they are, and the next good probe compares against them.
    if (auto* code = std::get_if<std::string>(&result)) {
      items.push_back(code_item("c:" + target.label, target.label, *code));
      continue;
    }
    const auto& r = std::get<RemoteRaw>(result);
    if (!r.docker) {
      items.push_back(Item::unknown("c:" + target.label, target.label, "no_docker"));
      continue;
    }
    for (const auto& c : r.containers) {
      const std::string key = target.label + "|" + c.name;
      std::optional<uint64_t> delta;
      if (c.restarts) {
        auto it = restarts.find(key);
        // A first sighting, or a count lower than the stored one, as after a container is
        // recreated, gives 0; the unsigned subtraction would wrap otherwise. Stored 3 and now 5
        // gives 2. The new count is stored only after this comparison.
        delta = it == restarts.end() || *c.restarts < it->second ? 0 : *c.restarts - it->second;
        restarts[key] = *c.restarts;
      }
      const std::string service = service_name(c);
      std::vector<Fact> facts;
      facts.push_back(Fact::text_fact("state", c.state, container_state_level(c.state, c.status)));
      // Memory, CPU and the total restart count have no limits, so only the state and the restart
      // increase can lift the item above normal.
      facts.push_back(c.mem ? Fact::num("mem", "MB", Level::normal, round_half_away(*c.mem)) : Fact::missing("mem", "MB"));
      facts.push_back(c.cpu ? Fact::num("cpu", "%", Level::normal, round1(*c.cpu)) : Fact::missing("cpu", "%"));
      facts.push_back(c.restarts ? Fact::num("restarts", "", Level::normal, static_cast<double>(*c.restarts))
                                 : Fact::missing("restarts", ""));
      // Reaching the limit is already danger: with a limit of 3, an increase of 2 is normal and 3
      // is not.
      facts.push_back(delta ? Fact::num("restartsDelta", "",
                                        *delta < th.restartIncrease ? Level::normal : Level::danger,
                                        static_cast<double>(*delta))
                            : Fact::missing("restartsDelta", ""));
      facts.push_back(Fact::text_fact("server", target.label, Level::normal));
      if (!c.project.empty()) facts.push_back(Fact::text_fact("project", c.project, Level::normal));
      facts.push_back(Fact::text_fact("service", service, Level::normal));
      facts.push_back(Fact::text_fact("name", c.name, Level::normal));
      if (!c.image.empty()) facts.push_back(Fact::text_fact("image", c.image, Level::normal));
      // The label is the service, which replicas share, so the id uses the server label and
      // container name to keep them apart.
      items.push_back(Item::ok("c:" + key, service, std::move(facts)));
    }
  }
  // A docker server without containers adds no item, so if no server adds one the widget is
  // "empty".
  return widget_or_all_unknown("containers", std::move(items), now);
}

}  // namespace monitor
