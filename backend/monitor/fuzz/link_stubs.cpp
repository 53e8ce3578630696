// What the monitor's fuzz targets link but never reach: the address guard's
// resolver runs look-ups on the blocking pool and sends through the HTTP
// client, and both live in sources clang cannot build here. Any call aborts.
#include <cstdlib>
#include <functional>

#include "framework/pool.h"
#include "platform/http_client.h"

namespace fw {
ThreadPool& blocking_pool() { std::abort(); }
void ThreadPool::spawn(std::function<void()>) { std::abort(); }
}  // namespace fw
namespace platform::http {
Response send(const Request&) { std::abort(); }
}  // namespace platform::http
