// One question to the user's local assistant server on the loopback address,
// and its answer (text and audio) passed back unchanged. Every failure is one
// sentence for the user.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/http_client.h"

namespace vav {

inline constexpr size_t kMaxPromptChars = 4000;
inline constexpr size_t kMaxReplyBytes = 307'200;

struct VavReply {
  std::string reply;
  std::string audio;
  fw::Json to_json() const;
};

// The user's message for a failed exchange with the server.
std::string transport_error(platform::http::Error error);

// Checks the prompt, posts it and reads the answer; the failure is the text
// to show.
fw::Result<VavReply> ask(std::string_view prompt);

void register_commands();

#ifdef ZK_TEST_BUILD
namespace testing {
void set_port(int port);
void set_total_timeout(std::chrono::milliseconds t);
}  // namespace testing
#endif

}  // namespace vav
