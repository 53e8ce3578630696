#!/usr/bin/env bash
# Runs every test suite of the repository against the test build, and checks
# the product build (when given) for what only test builds may have. Suites
# that need a display run under Xvfb with a private session bus.
#   tools/run-tests.sh [test build] [product build]
set -uo pipefail
BUILD=${1:-build-test}
PRODUCT=${2:-}
cd "$(dirname "$0")/.."
fail=0
# The suites run in the locale a person's machine gives, whatever this
# machine's is (a fresh install may have none); the tests of a machine without
# one unset it themselves.
export LANG=C.UTF-8
for var in $(compgen -e); do
  case $var in LC_*) unset "$var" ;; esac
done

step() { echo; echo "=== $*"; }

# The agent CLIs as published on npm: tests read their real --version output.
NPM_CLI_PREFIX=${ZK_NPM_CLI_PREFIX:-/tmp/zk-npmcli}
if [ ! -x "$NPM_CLI_PREFIX/node_modules/.bin/gemini" ]; then
  step "agent CLIs from npm (into $NPM_CLI_PREFIX)"
  npm install --prefix "$NPM_CLI_PREFIX" --no-audit --no-fund --loglevel=error \
    @anthropic-ai/claude-code @openai/codex @google/gemini-cli || fail=1
fi
export ZK_NPM_CLI_PREFIX=$NPM_CLI_PREFIX

step "scripts (pyflakes, import cycles)"
# Names left unused or used undefined, and modules of the MCP package that
# import each other in a circle or register themselves when imported.
pyflakes3 scripts tools/*.py operations/*.py || fail=1
python3 tools/check_import_cycles.py scripts/zkmcp || fail=1

step "back end (ctest)"
( cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600 ) || fail=1

if [ -n "$PRODUCT" ]; then
  step "product build (no test-only commands, no test overrides)"
  bash tools/check-product.sh "$PRODUCT" || fail=1
fi

step "fuzz targets (clang, corpora as regression tests)"
( CC=clang CXX=clang++ cmake -S . -B "$BUILD-fuzz" -G Ninja -DZK_FUZZ=ON -DZK_BUILD_GTK=OFF >/dev/null &&
  cmake --build "$BUILD-fuzz" -j"$(nproc)" --target url_fuzz term_meta_fuzz hot_archive_fuzz transcript_line_fuzz \
    control_line_fuzz zebview_http_fuzz envelope_fuzz push_text_fuzz screen_input_fuzz dot_line_fuzz address_fuzz \
    ssh_probe_fuzz provider_json_fuzz &&
  cd "$BUILD-fuzz" && ctest --output-on-failure -R _fuzz_corpus ) || fail=1

if [ -f web/package.json ]; then
  step "front end (layer check, lint)"
  ( cd web && npm run --silent layers && npm run --silent lint ) || fail=1
  step "front end (vitest)"
  # Some front-end tests run the end-to-end fakes (e2e/fake_service.mjs and
  # what it imports): their npm packages must be there first.
  if [ -f e2e/package.json ]; then
    ( cd e2e && { [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --silent; } ) || fail=1
  fi
  # The answer-shape test calls the test build's harness.
  # (Resolved before the cd: the build folder is named from the checkout's root.)
  ipc=$(realpath -m "$BUILD/bin/zebk-ipc")
  ( cd web && ZK_IPC=$ipc npm test --silent ) || fail=1
fi

if [ -x e2e/run.sh ]; then
  step "end to end (Xvfb)"
  ZK_PRODUCT_APP=${PRODUCT:+$(realpath "$PRODUCT/bin/zeb-korvane" 2>/dev/null)} \
    xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- e2e/run.sh "$BUILD" || fail=1
fi

# A process of this checkout's builds still running once the suites are over
# was left behind by a test (a daemon outliving its harness, a child of a
# killed fixture). Only executables under this checkout's build folders
# count, started after this script (the app a person runs from the product
# build meanwhile is theirs), and never this script's own ancestors.
step "no process left behind"
start_ticks() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) || return 1; set -- ${s##*) }; echo "${20}"; }
leftovers() {
  local dir link pid exe ppid since ancestors=" "
  pid=$$
  while [ "${pid:-0}" -gt 1 ]; do
    ancestors+="$pid "
    ppid=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
    pid=$ppid
  done
  since=$(start_ticks $$)
  for dir in "$BUILD" "$BUILD-fuzz" ${PRODUCT:+"$PRODUCT"}; do
    [ -d "$dir" ] || continue
    dir=$(realpath "$dir")
    # -lname matches the link's target, "(deleted)" suffix included.
    find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$dir/*" 2>/dev/null | while read -r link; do
      pid=${link#/proc/}
      pid=${pid%/exe}
      case $ancestors in *" $pid "*) continue ;; esac
      [ "$(start_ticks "$pid" || echo 0)" -ge "$since" ] || continue
      exe=$(readlink "$link" 2>/dev/null) || continue
      printf '  pid %s  exe %s  cmdline %s\n' "$pid" "$exe" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    done
  done
}
# A process told to stop at the end of a suite may need a moment to go.
settle=$((SECONDS + 5))
while left=$(leftovers) && [ -n "$left" ] && [ "$SECONDS" -lt "$settle" ]; do sleep 0.2; done
if [ -n "$left" ]; then
  echo "still running after the suites:"
  echo "$left"
  fail=1
fi

exit $fail
