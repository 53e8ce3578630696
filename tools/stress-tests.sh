#!/usr/bin/env bash
# Runs the back end's tests over and over while every core is busy, then the
# end-to-end suite a few times, to bring out tests that depend on how far
# another thread or process has got.
#   tools/stress-tests.sh [build-folder] [repeats] [ctest -R pattern]
set -uo pipefail
BUILD=${1:-build}
REPEATS=${2:-5}
PATTERN=${3:-}
cd "$(dirname "$0")/.."
fail=0

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT

# One busy loop per core, so that every thread of a test may be descheduled.
for _ in $(seq "$(nproc)"); do
  ( while :; do :; done ) &
  busy+=($!)
done

echo "=== ctest, repeated until a failure ($REPEATS rounds), $(nproc) busy loops"
args=(--output-on-failure -j"$(nproc)" --timeout 900 --repeat "until-fail:$REPEATS")
[ -n "$PATTERN" ] && args+=(-R "$PATTERN")
( cd "$BUILD" && ctest "${args[@]}" ) || fail=1

if [ -x e2e/run.sh ] && [ -z "$PATTERN" ]; then
  for round in $(seq 3); do
    echo "=== end to end, round $round"
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- e2e/run.sh "$BUILD" || fail=1
  done
fi

stop_busy
exit $fail
