#pragma once
// A page call's answer goes back to WebKit on the main thread, whichever
// thread the command ends on. What holds the page's pending call (its
// promise or its message) must also be let go on the main thread, and it
// should be let go by the very task that sends the answer: if the command's
// thread kept a reference until after that task ran, dropping it there would
// need one more trip to the main thread, a second wake of it for every call.
#include <memory>
#include <string>
#include <utility>

#include "framework/ipc.h"
#include "framework/page_protocol.h"

namespace fw::gtk {

/**
 * A resolver whose answer, as envelope text, reaches `pending->send` through
 * `post` (which runs a task on the main thread). Once answered, only the
 * posted task holds `pending`.
 */
template <typename Pending, typename Post>
Resolver answer_on_main(Post post, std::shared_ptr<Pending> pending) {
  return Resolver([post = std::move(post), pending = std::move(pending)](bool ok, const Json& answer) mutable {
    std::string envelope = to_json_text(reply_envelope(ok, answer));
    // The resolver answers once; what it held goes with the task.
    post([pending = std::move(pending), envelope = std::move(envelope)] { pending->send(envelope); });
  });
}

}  // namespace fw::gtk
