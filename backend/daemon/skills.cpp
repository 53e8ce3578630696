// skill-list and skill-create. Skills are folders holding a SKILL.md whose
// optional front matter (between two "---" lines) names the skill; the
// folders looked at are Claude Code's (~/.claude/skills, scope "user") and
// the application's own (~/.aikorvane/skills, scope "korvane"), where a new
// skill goes unless it replaces an existing one in place.
#include <sys/stat.h>

#include <algorithm>

#include <ctime>

#include "daemon/files.h"
#include "daemon/modes.h"
#include "framework/fs.h"

namespace daemon_modes {
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSkillFile = 1u << 20;

struct Root {
  fs::path dir;
  const char* scope;
};

std::vector<Root> roots(const Env& env) {
  fs::path claude = env.claude_config_dir.value_or(env.home / ".claude");
  return {{claude / "skills", "user"}, {env.home / ".aikorvane" / "skills", "korvane"}};
}

// A YAML scalar as written in simple front matter: quotes removed (a double
// quoted one read as JSON, so its escapes count).
std::string scalar(std::string_view v) {
  v = trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    fw::Json s = fw::Json::parse(v, nullptr, false);
    if (s.is_string()) return s.get<std::string>();
    return std::string(v.substr(1, v.size() - 2));
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

std::vector<std::string> inline_list(std::string_view v) {
  std::vector<std::string> out;
  v = trim(v);
  if (v.size() < 2 || v.front() != '[' || v.back() != ']') return out;
  v = v.substr(1, v.size() - 2);
  while (!v.empty()) {
    size_t comma = v.find(',');
    std::string item = scalar(v.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view l = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace

// One skill from its SKILL.md. Without front matter the folder names it, the
// first "# " heading titles it and the first line of prose describes it.
static fw::Json read_skill(const fs::path& file, const char* scope) {
  std::string text = fw::read_file(file, kMaxSkillFile).value_or("");
  auto lines = lines_of(text);
  fw::Json e = fw::Json::object();
  std::string name = file.parent_path().filename().string();
  std::optional<std::string> title, version, description;
  std::vector<std::string> tags;
  size_t body = 0;
  if (!lines.empty() && trim(lines[0]) == "---") {
    size_t i = 1;
    std::string list_key;
    std::optional<std::string> fm_name, fm_title, fm_version, fm_description;
    std::vector<std::string> fm_tags;
    for (; i < lines.size() && trim(lines[i]) != "---"; ++i) {
      std::string_view l = lines[i];
      std::string_view t = trim(l);
      if (t.rfind("- ", 0) == 0 && list_key == "tags") {
        fm_tags.push_back(scalar(t.substr(2)));
        continue;
      }
      size_t colon = l.find(':');
      if (colon == std::string_view::npos || l[0] == ' ' || l[0] == '\t') continue;
      std::string key(trim(l.substr(0, colon)));
      std::string_view value = l.substr(colon + 1);
      list_key = trim(value).empty() ? key : "";
      if (key == "name") fm_name = scalar(value);
      else if (key == "title") fm_title = scalar(value);
      else if (key == "version") fm_version = scalar(value);
      else if (key == "description") fm_description = scalar(value);
      else if (key == "tags") fm_tags = inline_list(value);
    }
    // An unclosed block is not front matter: the whole file is the body.
    if (i < lines.size()) {
      if (fm_name && !fm_name->empty()) name = *fm_name;
      title = fm_title;
      version = fm_version;
      description = fm_description;
      tags = fm_tags;
      body = i + 1;
    }
  }
  for (size_t i = body; i < lines.size() && (!title || !description); ++i) {
    std::string_view t = trim(lines[i]);
    if (t.empty()) continue;
    if (t.rfind("# ", 0) == 0) {
      if (!title) title = std::string(trim(t.substr(2)));
    } else if (t[0] != '#' && !description) {
      description = std::string(t);
    }
  }
  e["name"] = name;
  if (title && !title->empty()) e["title"] = *title;
  e["scope"] = scope;
  if (version && !version->empty()) e["version"] = *version;
  e["description"] = description.value_or("");
  e["tags"] = tags;
  e["path"] = file.string();
  return e;
}

fw::Json skill_list(const Env& env) {
  fw::Json skills = fw::Json::array();
  for (const auto& r : roots(env)) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(r.dir, ec), end; !ec && it != end; it.increment(ec)) {
      fs::path f = it->path() / "SKILL.md";
      if (fs::is_regular_file(f, ec)) files.push_back(f);
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) skills.push_back(read_skill(f, r.scope));
  }
  return {{"skills", std::move(skills)}};
}

namespace {

// The front end's slug: lower case, runs of other characters as "-", no dash at either end.
std::string slug_of(std::string_view name) {
  std::string out;
  bool dash = false;
  for (char c : trim(name)) {
    char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      if (dash && !out.empty()) out += '-';
      dash = false;
      out += l;
    } else {
      dash = true;
    }
  }
  return out;
}

fw::Json refuse(const std::string& why) { return {{"ok", false}, {"error", why}}; }

std::string stamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return buf;
}

}  // namespace

fw::Json skill_create(const Env& env, std::string_view payload) {
  fw::Json p = fw::Json::parse(payload, nullptr, false);
  if (p.is_discarded() || !p.is_object()) return refuse("the payload is not a JSON object");
  auto text_of = [&p](const char* k) {
    auto it = p.find(k);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string name(trim(text_of("name")));
  std::string description(trim(text_of("description")));
  std::string body = text_of("body");
  if (name.empty()) return refuse("a skill needs a name");
  std::string slug = slug_of(name);
  if (slug.empty()) return refuse("the name needs at least one letter or digit (a-z, 0-9)");
  if (env.home.empty()) return refuse("HOME is not set");

  // The skill this one replaces: the first listed whose folder or name is the slug.
  fs::path target = env.home / ".aikorvane" / "skills" / slug / "SKILL.md";
  const fw::Json listed = skill_list(env);
  for (const auto& s : listed["skills"]) {
    std::string path = s["path"].get<std::string>();
    if (fs::path(path).parent_path().filename() == slug || s["name"] == slug) {
      target = path;
      break;
    }
  }

  std::string content = "---\nname: " + fw::Json(slug).dump() + "\n";
  if (name != slug) content += "title: " + fw::Json(name).dump() + "\n";
  content += "description: " + fw::Json(description).dump() + "\n---\n\n" + body;
  if (content.back() != '\n') content += '\n';

  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return refuse("cannot create " + target.parent_path().string() + ": " + ec.message());
  fw::Json out = {{"ok", true}, {"path", target.string()}};
  if (fs::exists(target, ec)) {
    // The old text is kept beside the new one before anything is replaced.
    auto old = fw::read_file(target);
    if (!old) return refuse("cannot read the existing skill " + target.string() + ": " + old.error());
    fs::path backup = target.parent_path() / ("SKILL.md.bak-" + stamp(env.now));
    for (int n = 2; fs::exists(backup, ec); ++n)
      backup = target.parent_path() / ("SKILL.md.bak-" + stamp(env.now) + "-" + std::to_string(n));
    if (auto w = fw::atomic_write(backup, *old, 0644); !w) return refuse("cannot keep a backup: " + w.error());
    out["backup_path"] = backup.string();
  }
  if (auto w = fw::atomic_write(target, content, 0644); !w) return refuse("cannot write the skill: " + w.error());
  return out;
}

}  // namespace daemon_modes
