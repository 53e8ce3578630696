#!/usr/bin/env bash
# Office movement benchmarks (node): uncached route searches of the office's
# path finder, and one animation frame of the whole building with thirty
# members over four floors; vitest's bench runner reports mean, p75 and p99.
set -euo pipefail
cd "$(dirname "$0")/../../web"
exec npx vitest bench --run src/dots/office/engine/path.bench.ts src/dots/office/building/building.bench.ts
