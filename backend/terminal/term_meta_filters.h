// Allow-lists for identifiers that come from agents' files and command lines
// before they reach a path, a command line or the front end.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace term_meta {

// 8 to 64 bytes of ASCII hexadecimal digits (either case) and "-".
bool is_safe_session_id(std::string_view s);
// 1 to 32 bytes of ASCII letters, digits, "+", "-" and ".".
bool safe_version(std::string_view s);
// 1 to 64 bytes of ASCII letters, digits, "-", ".", "[", "]" and "_".
bool safe_flag_value(std::string_view s);

// The flags an agent's command line needs to be resumed with the same model,
// mode, effort and permission setting, in their original order; everything
// else (the program, prompts, unsafe values) is dropped. "--model=opus" comes
// back as "--model", "opus".
std::vector<std::string> resume_flags(const std::vector<std::string>& argv);

// The last part of a program path after "/" or "\", ASCII lower case, without
// one of the endings ".exe", ".cmd", ".bat", ".com".
std::string exe_base_name(std::string_view name);

// What follows the last "/" (the whole text when there is none).
std::string_view after_last_slash(std::string_view name);

}  // namespace term_meta
