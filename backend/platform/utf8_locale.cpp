#include "platform/utf8_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {
namespace {

constexpr const char* kFallback = "C.UTF-8";

struct Category {
  int mask;
  const char* name;
};

// Every category setlocale(LC_ALL, "") loads: one that fails makes the whole
// call fail, and the program (bash among them) stays in the C locale.
constexpr Category kCategories[] = {
    {LC_CTYPE_MASK, "LC_CTYPE"},       {LC_NUMERIC_MASK, "LC_NUMERIC"},
    {LC_TIME_MASK, "LC_TIME"},         {LC_COLLATE_MASK, "LC_COLLATE"},
    {LC_MONETARY_MASK, "LC_MONETARY"}, {LC_MESSAGES_MASK, "LC_MESSAGES"},
    {LC_PAPER_MASK, "LC_PAPER"},       {LC_NAME_MASK, "LC_NAME"},
    {LC_ADDRESS_MASK, "LC_ADDRESS"},   {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"}, {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
};

// The index of the entry of `name`, or envp.size().
size_t find_entry(const std::vector<std::string>& envp, std::string_view name) {
  for (size_t i = 0; i < envp.size(); ++i) {
    const std::string& e = envp[i];
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') return i;
  }
  return envp.size();
}

// An empty value counts as unset, as it does for the C library.
std::optional<std::string> value_of(const std::vector<std::string>& envp, std::string_view name) {
  size_t i = find_entry(envp, name);
  if (i == envp.size() || envp[i].size() == name.size() + 1) return std::nullopt;
  return envp[i].substr(name.size() + 1);
}

void set_value(std::vector<std::string>& envp, std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  if (size_t i = find_entry(envp, name); i < envp.size()) envp[i] = std::move(entry);
  else envp.push_back(std::move(entry));
}

// "ko_KR.UTF-8", "en_US.utf8", "de_DE.UTF-8@euro": the codeset between the
// dot and the modifier, compared the way the C library normalises it.
bool names_utf8(const std::optional<std::string>& locale) {
  if (!locale) return false;
  size_t dot = locale->find('.');
  if (dot == std::string::npos) return false;
  std::string_view codeset = std::string_view(*locale).substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  std::string norm;
  for (char c : codeset)
    if (std::isalnum(static_cast<unsigned char>(c))) norm += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return norm == "utf8";
}

}  // namespace

bool has_utf8_locale(const std::vector<std::string>& envp) {
  const auto all = value_of(envp, "LC_ALL");
  const auto lang = value_of(envp, "LANG");
  for (const auto& cat : kCategories) {
    std::string name = all ? *all : value_of(envp, cat.name).value_or(lang.value_or("C"));
    locale_t loc = ::newlocale(cat.mask, name.c_str(), static_cast<locale_t>(nullptr));
    if (!loc) return false;
    bool ok = cat.mask != LC_CTYPE_MASK || std::strcmp(::nl_langinfo_l(CODESET, loc), "UTF-8") == 0;
    ::freelocale(loc);
    if (!ok) return false;
  }
  return true;
}

void ensure_utf8_locale(std::vector<std::string>& envp) {
  if (has_utf8_locale(envp)) return;
  // Without LC_ALL, the variable that decides the character set is LC_CTYPE
  // when set, else LANG; one that names no UTF-8 character set is replaced.
  if (!value_of(envp, "LC_ALL")) {
    const char* decider = value_of(envp, "LC_CTYPE") ? "LC_CTYPE" : "LANG";
    if (!names_utf8(value_of(envp, decider))) {
      set_value(envp, decider, kFallback);
      if (has_utf8_locale(envp)) return;
    }
  }
  set_value(envp, "LC_ALL", kFallback);
}

}  // namespace platform
