// The harness's scheme request line: lets tests ask a registered URI scheme
// what the web view would get, without a window.
//   in:  {"id":N,"scheme":"zebview","uri":"zebview://localhost/<token>",
//         "method":"GET","headers":{"Range":"bytes=0-"}}   (method and headers optional)
//   out: {"id":N,"ok":{"status":206,"headers":[[name,value],...],"body":"<base64>"}}
//        {"id":N,"err":"harness: no scheme <name>"} for a scheme nobody registered
#pragma once
#include <functional>

#include "framework/app.h"
#include "framework/json.h"
#include "terminal/session_base64.h"

namespace harness {

// Header-only: the harness is one source file.
inline bool is_scheme_line(const fw::Json& msg) { return msg.is_object() && msg.contains("scheme"); }

inline void scheme_request(fw::App& app, const fw::Json& msg, std::function<void(const fw::Json&)> answer) {
  fw::Json id = msg.value("id", fw::Json());
  const std::string name = msg["scheme"].is_string() ? msg["scheme"].get<std::string>() : std::string();
  auto it = app.schemes().find(name);
  if (it == app.schemes().end()) {
    answer(fw::Json{{"id", id}, {"err", "harness: no scheme " + name}});
    return;
  }
  fw::SchemeRequest req;
  req.method = msg.value("method", "GET");
  req.uri = msg.value("uri", "");
  if (auto h = msg.find("headers"); h != msg.end() && h->is_object())
    for (auto kv = h->begin(); kv != h->end(); ++kv)
      if (kv.value().is_string()) req.headers.emplace_back(kv.key(), kv.value().get<std::string>());
  req.webview_label = msg.value("label", "main");
  it->second(app, std::move(req), [id, answer = std::move(answer)](fw::SchemeResponse r) {
    fw::Json headers = fw::Json::array();
    for (const auto& [k, v] : r.headers) headers.push_back(fw::Json::array({k, v}));
    answer(fw::Json{{"id", id},
                    {"ok", {{"status", r.status}, {"headers", headers}, {"body", terminal::base64_encode(r.body)}}}});
  });
}

}  // namespace harness
