// Windows that take the user out of the application's own front end: a
// hosted (or local) page in a window of its own, a link of the maker's web
// presence in the system browser, and the hosted service's sign-in page in a
// small login window whose navigations are watched for the sign-in callback.
// None of the three commands uses the local-origin guard: each admits only
// the URLs of its own allow-list.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace url {
struct Url;
}

namespace window {

inline constexpr const char* kLogTarget = "zeb_korvane_desktop_lib::window";

inline constexpr const char* kLoginLabel = "oauth-login";
inline constexpr const char* kLoginTitle = "Zeb 로그인";
// Shown in the sign-in window when the hosted sign-in page cannot be reached.
inline constexpr const char* kLoginUnreachable = "인증 서비스에 연결할 수 없습니다. 잠시 후 다시 시도해 주세요.";
inline constexpr int kLoginWidth = 440, kLoginHeight = 720;
inline constexpr const char* kLoginUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";
inline constexpr int kServiceWidth = 1100, kServiceHeight = 800;

inline constexpr const char* kNoCodeText = "oauth callback returned no code";

// The rest of `text` after `prefix` (ASCII), compared with ASCII letters
// folded to one case; none when it does not begin with it, or when the
// prefix's length would end inside a UTF-8 character of `text`.
std::optional<std::string_view> strip_prefix_ci(std::string_view text, std::string_view prefix);

// The hosts a web-view window may show: the hosted service's, "localhost"
// and "127.0.0.1".
std::vector<std::string> web_view_hosts();
// The host rule on the URL's text: http(s), an authority whose host (user
// information and port dropped, case folded) is one of web_view_hosts();
// IPv6 literals are refused.
bool host_text_allowed(std::string_view url);
// The same rule on the URL as the web view will read it.
bool parsed_host_allowed(const url::Url& u);
// Letters, digits, '-' and '_' (the empty label too).
bool label_allowed(std::string_view label);

// "https://<host>/" for the sign-in host, the maker's root domain and its www host.
std::vector<std::string> external_prefixes();
bool external_allowed(std::string_view url);

// "https://<sign-in host>/" and the hosted service's origin + "/oauth/callback".
std::string sign_in_prefix();
std::string callback_prefix();

// What the login window reports when it reaches `target`: none when the URL
// is not the callback; otherwise the event ("oauth-code" or "oauth-error")
// and its text payload.
struct CallbackReport {
  std::string event;
  std::string payload;
  bool has_code = false;
  std::optional<std::string> error;  // the error text read from the query
};
std::optional<CallbackReport> read_callback(std::string_view target);

// Registers open_webview_window, open_external and start_oauth.
void register_commands();

}  // namespace window
