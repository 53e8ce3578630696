// Semantic Versioning 2.0.0 versions: a strict parser that says why a text is
// not a version, and a total order that, past SemVer precedence, also ranks
// build metadata so that two different texts never compare equal by accident.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.h"

namespace semver {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build metadata identifiers, empty when none
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; numbers without leading zeros. The
// failure text is the reason ("unexpected end of input ...").
fw::Result<Version> parse(std::string_view text);

// Negative, zero or positive. Major, minor and patch numerically, then
// pre-release precedence (a pre-release sorts before its release), then build
// metadata: identifiers left to right, numeric ones numerically and before
// alphanumeric ones, alphanumeric ones in ASCII order, a prefix first.
int compare(const Version& a, const Version& b);

inline bool older(const Version& a, const Version& b) { return compare(a, b) < 0; }

}  // namespace semver
