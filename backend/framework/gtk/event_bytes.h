// What the host and the web process's event module (page_events/) say to
// each other. Header only: the module is built apart from the host.
//
// The module says kBytesReadyName once the page exists in its process. The
// host then sends events with raw bytes as kBytesMessageName messages with
// the parameters (s, ay): a JSON array of [callback, message, field, offset,
// length] and every event's bytes one after another. The module copies the
// bytes into one Uint8Array and hands both to the page's internals
// (__deliverBytes), which fill each message's payload field with its part.
#pragma once

namespace fw::gtk {

inline constexpr const char* kBytesMessageName = "zk-event-bytes";
inline constexpr const char* kBytesReadyName = "zk-event-bytes-ready";
// Where the module lies, from the executable's folder: the application's
// resources (<prefix>/bin/.. /lib/zeb-korvane).
inline constexpr const char* kPageModulesFolder = "../lib/zeb-korvane/page-modules";

}  // namespace fw::gtk
