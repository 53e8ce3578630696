#!/usr/bin/env bash
# Office movement benchmarks (node): uncached route searches of the office's
# path finder, reported by vitest's bench runner (mean, p99 per route).
set -euo pipefail
cd "$(dirname "$0")/../../web"
exec npx vitest bench --run src/dots/officePath.bench.ts
