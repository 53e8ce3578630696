// The names a page's calls travel under. Shared by the internals script
// (page_protocol), the host's bridge and the web process's module, which
// takes nothing else from the framework.
#pragma once

namespace fw {

// The script message handler the internals object posts to when the web
// process's module is not there to take its calls. Only views with a bridge
// have it, which is how the module knows them.
inline constexpr const char* kInvokeHandlerName = "zkInvoke";

// What the web process's module puts on a new document's window for the
// internals script to take: a function (call JSON text, done) that sends the
// call to the host and later runs done with the answer's JSON text (or null
// when none came). It returns true once the call is on its way.
inline constexpr const char* kNativePostName = "__zebPost";

}  // namespace fw
