// Children that read or type text beyond ASCII (the tabs' shells, the agent
// CLIs, the daemon, the scripts) need a UTF-8 character set: in the C locale
// bash's line editor mangles every byte above 0x7F, so a person's Korean
// input, or a command line the application types, arrives corrupted. A
// machine without a configured locale (a minimal install, a service) hands
// the application no LANG at all, so the children's environment must not
// rely on it.
#pragma once
#include <string>
#include <vector>

namespace platform {

// Makes the locale of a child started with `envp` ("NAME=value" entries) a
// working UTF-8 one, changing as little as it can:
//  - an environment whose every locale category loads and whose character
//    set is UTF-8 is left untouched;
//  - otherwise, without LC_ALL, the variable that decides the character set
//    (LC_CTYPE when set, else LANG) becomes "C.UTF-8" when it names no UTF-8
//    character set: unset, "C", "POSIX", "en_US.ISO-8859-1";
//  - when that is not enough (an LC_ALL that is not UTF-8, or a UTF-8 locale
//    the person chose that this machine has not generated) LC_ALL becomes
//    "C.UTF-8", which every category obeys, and the person's own variables
//    stay as they are for the programs that read them directly.
// Whether a locale loads is asked of this process's C library, the one the
// children use.
void ensure_utf8_locale(std::vector<std::string>& envp);

// Whether the locale `envp` gives is a working UTF-8 one, as above.
bool has_utf8_locale(const std::vector<std::string>& envp);

}  // namespace platform
