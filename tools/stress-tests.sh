#!/usr/bin/env bash
# Runs the back end's tests over and over while every core is busy, then the
# end-to-end suite a few times, to bring out tests that depend on how far
# another thread or process has got. Run it before landing a change.
#   tools/stress-tests.sh [--sanitize] [test build] [ctest rounds] [ctest -R pattern] [e2e rounds]
# Defaults: build-test, 5 rounds, every test, 3 end-to-end rounds. With a
# pattern only the matching ctest suites run (no end-to-end rounds unless
# they are asked for). A test build that does not exist yet is built first;
# one that exists is used as it is.
# --sanitize runs the suites of the address and undefined-behaviour
# sanitizer build instead (default folder build-asan, configured with
# -DZK_SANITIZE=ON; its tests carry the sanitizer options and the
# suppressions of tools/sanitizers/). A finding fails its test. It is far
# slower than the plain build, so it is not part of make test; run it with
# one round, e.g. tools/stress-tests.sh --sanitize build-asan 1.
set -uo pipefail
SANITIZE=0
if [ "${1:-}" = "--sanitize" ]; then
  SANITIZE=1
  shift
fi
if [ "$SANITIZE" = 1 ]; then BUILD=${1:-build-asan}; else BUILD=${1:-build-test}; fi
REPEATS=${2:-5}
PATTERN=${3:-}
# The sanitizer build runs no end-to-end rounds unless they are asked for.
if [ -n "$PATTERN" ] || [ "$SANITIZE" = 1 ]; then E2E_ROUNDS=${4:-0}; else E2E_ROUNDS=${4:-3}; fi
cd "$(dirname "$0")/.."

# A fresh clone has no build yet: make the front end and the test build.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  echo "=== building the test build into $BUILD"
  if [ "$SANITIZE" = 1 ]; then
    make web && cmake -S . -B "$BUILD" -G Ninja -DZK_TEST_BUILD=ON -DZK_SANITIZE=ON &&
      cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" || exit 1
  else
    make web backend-test TEST_BUILD="$BUILD" || exit 1
  fi
fi
if ! grep -q 'ZK_TEST_BUILD:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  echo "stress-tests: $BUILD is not a test build (configure it with -DZK_TEST_BUILD=ON, as make backend-test does)" >&2
  exit 2
fi
if [ "$SANITIZE" = 1 ] && ! grep -q 'ZK_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  echo "stress-tests: $BUILD is not a sanitizer build (configure it with -DZK_SANITIZE=ON)" >&2
  exit 2
fi

# The agent CLIs as published on npm: some tests read their real output.
NPM_CLI_PREFIX=${ZK_NPM_CLI_PREFIX:-/tmp/zk-npmcli}
if [ ! -x "$NPM_CLI_PREFIX/node_modules/.bin/gemini" ]; then
  echo "=== agent CLIs from npm (into $NPM_CLI_PREFIX)"
  npm install --prefix "$NPM_CLI_PREFIX" --no-audit --no-fund --loglevel=error \
    @anthropic-ai/claude-code @openai/codex @google/gemini-cli || exit 1
fi
export ZK_NPM_CLI_PREFIX=$NPM_CLI_PREFIX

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

fail=0
echo "=== ctest, repeated until a failure ($REPEATS rounds), $(nproc) busy loops"
args=(--output-on-failure -j"$(nproc)" --timeout 900 --repeat "until-fail:$REPEATS")
[ -n "$PATTERN" ] && args+=(-R "$PATTERN")
if ( cd "$BUILD" && ctest "${args[@]}" ); then
  ctest_note="ctest: $REPEATS of $REPEATS rounds passed"
else
  ctest_note="ctest: FAILED within $REPEATS rounds"
  fail=1
fi

e2e_passed=0
if [ "$E2E_ROUNDS" -gt 0 ]; then
  for round in $(seq "$E2E_ROUNDS"); do
    echo "=== end to end, round $round of $E2E_ROUNDS"
    if xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- e2e/run.sh "$BUILD"; then
      e2e_passed=$((e2e_passed + 1))
    else
      fail=1
    fi
  done
fi

stop_busy
echo
echo "=== $ctest_note$([ -n "$PATTERN" ] && echo " (-R '$PATTERN')")"
[ "$E2E_ROUNDS" -gt 0 ] && echo "=== end to end: $e2e_passed of $E2E_ROUNDS rounds passed"
exit $fail
