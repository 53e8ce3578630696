// A shared library opened at run time rather than linked, so that a process
// that never needs it never pays for loading it (and the libraries it pulls
// in). What it opens stays open for the rest of the process.
#pragma once
#include <dlfcn.h>

#include <string>

#include "framework/result.h"

namespace platform {

class SharedLibrary {
 public:
  // `what` names the library in error texts ("libcurl").
  SharedLibrary(const char* soname, const char* what);

  // Points `fn` at the library's function `symbol`. The first failure is
  // kept; binding after a failure does nothing.
  template <class Fn>
  void bind(Fn& fn, const char* symbol) {
    fn = nullptr;
    if (!failure_.empty()) return;
    ::dlerror();
    void* p = ::dlsym(handle_, symbol);
    if (!p) {
      fail(symbol);
      return;
    }
    fn = reinterpret_cast<Fn>(p);
  }

  // Ok once the library opened and every bound function was found; else one
  // line that names the library and why.
  fw::Status status() const;

 private:
  void fail(const char* symbol);

  void* handle_ = nullptr;
  std::string what_;
  std::string failure_;
};

}  // namespace platform
