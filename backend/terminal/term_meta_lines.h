// The detector reads agents' files with the framework's bounded line reader.
#pragma once
#include "framework/line_reader.h"

namespace term_meta {
using fw::Fd;
using fw::LineReader;
}  // namespace term_meta
