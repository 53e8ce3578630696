// The committed corpus of a fuzz target, run once through the target's checks
// in the normal build (and so under the sanitizer build too).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zk_test {

// One input through every check of a target: "" when they all held,
// otherwise what broke.
using FuzzOne = std::function<std::string(const uint8_t*, size_t)>;

// Feeds every file of `folder` (given from the top of the tree) to
// `fuzz_one`; a file whose checks broke fails the running test with its name
// and what broke. Returns the number of files fed.
size_t run_corpus(std::string_view folder, const FuzzOne& fuzz_one);

}  // namespace zk_test
