#!/usr/bin/env bash
# End-to-end tests of the desktop application: starts the real executable
# under Xvfb with a private session bus and drives it with WebKitWebDriver.
# Usage: e2e/run.sh [build folder]
set -euo pipefail
BUILD=${1:-build}
# The suites run in the locale a person's machine gives, whatever this
# machine's is (a fresh install may have none); the tests of a machine without
# one unset it themselves.
export LANG=C.UTF-8
for var in $(compgen -e); do
  case $var in LC_*) unset "$var" ;; esac
done
cd "$(dirname "$0")/.."
ZK_APP=$(realpath "$BUILD/bin/zeb-korvane" 2>/dev/null || true)
if [ ! -x "$ZK_APP" ]; then
  echo "e2e: $BUILD/bin/zeb-korvane is not built" >&2
  exit 1
fi
export ZK_APP
# Run on our own when started outside tools/run-tests.sh.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi
# No key repeat: on a busy machine xdotool may be held up between a key's
# press and its release for longer than the repeat delay.
xset r off 2>/dev/null || true
for tool in WebKitWebDriver import identify node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done
cd e2e
# Installs again when the lock file is newer than the last install.
[ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund --silent
# Less memory under Xvfb, no visible difference there.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# A file's own limit: the output-flow file streams 1 GiB through a tab, which
# a busy machine takes minutes for; its tests carry limits of their own.
exec node --test --test-concurrency=1 --test-timeout=900000 ./*.test.mjs
