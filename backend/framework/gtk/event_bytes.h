// What the host and the web process's event module (page_events/) say to
// each other. Header only: the module is built apart from the host.
//
// The module says kBytesReadyName once the page exists in its process. The
// host then sends events with raw bytes as kBytesMessageName messages (or
// kBytesInRingName, below) with the parameters (s, ay): a JSON array of
// [callback, message, field, offset, length] and every event's bytes one
// after another. The module copies the bytes into one Uint8Array and hands
// both to the page's internals (__deliverBytes), which fill each message's
// payload field with its part.
#pragma once

#include "framework/page_call_names.h"

namespace fw::gtk {

inline constexpr const char* kBytesMessageName = "zk-event-bytes";
inline constexpr const char* kBytesReadyName = "zk-event-bytes-ready";
// The host's answer to kBytesReadyName when it has memory to share: the
// message carries the ring's file descriptor and has the parameter (t), its
// size. Then kBytesInRingName messages name the bytes by place instead of
// carrying them: (s, at) is the header and, for each piece, its offset in the
// ring and its length; the pieces one after another are the message's bytes.
// The module copies them out before it answers.
inline constexpr const char* kBytesRingName = "zk-event-ring";
inline constexpr const char* kBytesInRingName = "zk-event-bytes-in-ring";
// Text events: a kTextMessageName message whose parameter (s) is a delivery
// batch, the JSON array text of [callback, message] pairs. The module hands
// the parsed array to the page's internals (__deliver) and answers as it
// does for bytes.
inline constexpr const char* kTextMessageName = "zk-events-text";
// Page calls. The module puts a function named kNativePostName on each new
// document's window in the top frame of a view that has the host's script
// message handler kInvokeHandlerName (a view with a bridge); the internals
// script takes it off the window before any page script runs. It sends the
// call's JSON text as a kInvokeMessageName message with the parameter (s).
// The host answers with a kInvokeAnswerName message whose parameter (s) is
// the answer's JSON text, or with no parameter when the view is going away;
// then, as when the view does not take the message at all, the page's call
// fails.
inline constexpr const char* kInvokeMessageName = "zk-invoke";
inline constexpr const char* kInvokeAnswerName = "zk-invoke-answer";
// Where the module lies, from the executable's folder: the application's
// resources (<prefix>/bin/.. /lib/zeb-korvane).
inline constexpr const char* kPageModulesFolder = "../lib/zeb-korvane/page-modules";

}  // namespace fw::gtk
