#include "platform/linux/shared_library.h"

namespace platform {
namespace {

std::string last_dl_error(const char* fallback) {
  const char* e = ::dlerror();
  return e && *e ? std::string(e) : std::string(fallback);
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname, const char* what) : what_(what) {
  // Local: the functions are reached through this handle only, and nothing
  // that loads later binds to them by accident.
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) failure_ = what_ + " is not available: " + last_dl_error(soname);
}

void SharedLibrary::fail(const char* symbol) {
  failure_ = what_ + " is not usable: " + last_dl_error(symbol);
}

fw::Status SharedLibrary::status() const {
  if (failure_.empty()) return {};
  return fw::err(fw::ErrorKind::NotFound, failure_);
}

}  // namespace platform
