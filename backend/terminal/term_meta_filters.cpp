/*
 * Checks and reshapes text taken from command lines and agents' files; the functions keep no
 * changing state. The three checks share one helper and differ in alphabet and length limits, and
 * resume_flags puts each flag value through one of them before letting it into its result.
 */
#include "terminal/term_meta_filters.h"

#include <algorithm>

namespace term_meta {
namespace {

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The lower bound matters: with no characters to test, std::all_of alone would accept empty text.
template <class Pred>
bool all_of(std::string_view s, size_t min, size_t max, Pred ok) {
  return s.size() >= min && s.size() <= max && std::all_of(s.begin(), s.end(), ok);
}

}  // namespace

// With neither "/" nor "." allowed, an id used in a file name cannot lead to another folder.
bool is_safe_session_id(std::string_view s) {
  return all_of(s, 8, 64, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

bool safe_version(std::string_view s) {
  return all_of(s, 1, 32, [](char c) { return is_alnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool safe_flag_value(std::string_view s) {
  return all_of(s, 1, 64, [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '[' || c == ']' || c == '_'; });
}

std::vector<std::string> resume_flags(const std::vector<std::string>& argv) {
  static const std::string_view kValued[] = {"--model", "--mode", "--effort", "--permission-mode"};
  static const std::string_view kSwitches[] = {"--dangerously-skip-permissions", "--allow-dangerously-skip-permissions"};
  static const std::string_view kJoined[] = {"--permission-mode=", "--model=", "--effort=", "--mode="};
  std::vector<std::string> out;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued)) {
      // A valued flag at the very end is dropped. {"--model", "a b", "--effort", "high"} gives
      // "--effort", "high", as the space gets the first value refused.
      if (i + 1 < argv.size()) {
        // The value is consumed even when refused, so it is never read as a flag.
        const std::string& v = argv[++i];
        if (safe_flag_value(v)) {
          out.push_back(a);
          out.push_back(v);
        }
      }
      continue;
    }
    if (std::find(std::begin(kSwitches), std::end(kSwitches), a) != std::end(kSwitches)) {
      // A repeated switch is kept once; repeated valued flags are not merged.
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
      continue;
    }
    // The "=" keeps "--mode=" from matching "--model=opus", so the order of the list does not
    // matter.
    for (std::string_view prefix : kJoined) {
      if (a.size() >= prefix.size() && a.compare(0, prefix.size(), prefix) == 0) {
        std::string rest = a.substr(prefix.size());
        if (safe_flag_value(rest)) {
          out.emplace_back(prefix.substr(0, prefix.size() - 1));
          out.push_back(std::move(rest));
        }
        break;
      }
    }
  }
  return out;
}

std::string exe_base_name(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  std::string base(cut == std::string_view::npos ? name : name.substr(cut + 1));
  for (char& c : base)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The text is lower case by now, so "C:\Bin\Node.EXE" gives "node". Only one ending goes:
  // "a.cmd.exe" gives "a.cmd".
  for (std::string_view ext : {".exe", ".cmd", ".bat", ".com"}) {
    if (base.size() >= ext.size() && base.compare(base.size() - ext.size(), ext.size(), ext) == 0) {
      base.resize(base.size() - ext.size());
      break;
    }
  }
  return base;
}

// The result points into the caller's text and must not outlive it.
std::string_view after_last_slash(std::string_view name) {
  size_t cut = name.rfind('/');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace term_meta
