#!/usr/bin/env bash
# Checks a product build (ZK_TEST_BUILD off) for what only test builds may
# have: its command table knows no test-only command, the environment
# cannot move the hosted service or its certificate, and its embedded front
# end holds no test-only page. The desktop executable
# is checked the same way by e2e/product.test.mjs (ZK_PRODUCT_APP).
#   tools/check-product.sh <product build folder>
set -uo pipefail
BUILD=${1:?usage: check-product.sh <product build folder>}
cd "$(dirname "$0")/.."
IPC="$BUILD/bin/zebk-ipc"
[ -x "$IPC" ] || { echo "check-product: $IPC is not built" >&2; exit 1; }
if grep -q 'ZK_TEST_BUILD:BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null; then
  echo "check-product: $BUILD is a test build (ZK_TEST_BUILD=ON)" >&2
  exit 1
fi
home=$(mktemp -d /tmp/zk.XXXX)
trap 'rm -rf "$home"' EXIT
out=$(printf '%s\n' \
  '{"id":1,"cmd":"zk_test_open","args":{"url":"https://example.com/"}}' \
  '{"id":2,"cmd":"test_transcript_clock","args":{"advanceMs":1}}' \
  '{"id":3,"cmd":"start_oauth","args":{"authUrl":"https://127.0.0.1:9/login"}}' \
  '{"id":4,"cmd":"zk_test_hot_manifests","args":{}}' \
  '{"id":5,"cmd":"test_activity_hooks","args":{"advanceMs":1}}' \
  '{"id":6,"cmd":"zk_test_dot_voice","args":{"cacheWriteFails":true}}' \
  '{"id":20,"cmd":"zk_test_dot_profiles","args":{"stepMs":1}}' \
  '{"id":41,"cmd":"test_remote_clock","args":{"nowMs":0}}' \
  '{"id":42,"cmd":"test_remote_draws","args":{"draws":[42]}}' \
  '{"id":47,"cmd":"test_push_hooks","args":{"advanceMs":60000}}' \
  '{"id":48,"cmd":"test_screen_fake","args":{}}' \
  '{"id":49,"cmd":"test_screen_clock","args":{"nowMs":0}}' \
  '{"id":50,"cmd":"zk_test_service_origin","args":{}}' \
  '{"id":51,"cmd":"test_api_keys_clock","args":{"nowSecs":0}}' \
  '{"id":52,"cmd":"test_api_keys_listing","args":{"limitMs":1,"hold":true}}' \
  '{"id":53,"cmd":"zk_test_command_table","args":{}}' |
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
  ZK_TEST_SERVICE_ORIGIN=https://127.0.0.1:9 ZK_TEST_TLS_CERT="$home/none.pem" \
  ZK_TEST_HOT_MANIFESTS=https://127.0.0.1:9/hot.json ZK_TEST_TTS_ORIGIN=http://127.0.0.1:9 timeout 60 "$IPC")
fail=0
expect() {
  if ! grep -qxF "$1" <<<"$out"; then
    echo "check-product: expected $1" >&2
    fail=1
  fi
}
expect '{"id":1,"err":"Command zk_test_open not found"}'
expect '{"id":2,"err":"Command test_transcript_clock not found"}'
# The sign-in origin stays the compiled-in one whatever the environment says.
expect '{"id":3,"err":"blocked: only auth.zebkorvane.com"}'
# The page's update manifests come only from the compiled-in hosts.
expect '{"id":4,"err":"Command zk_test_hot_manifests not found"}'
expect '{"id":5,"err":"Command test_activity_hooks not found"}'
expect '{"id":6,"err":"Command zk_test_dot_voice not found"}'
expect '{"id":20,"err":"Command zk_test_dot_profiles not found"}'
# The phone remote's clock and random draws are the system's own.
expect '{"id":41,"err":"Command test_remote_clock not found"}'
expect '{"id":42,"err":"Command test_remote_draws not found"}'
# The push sender's clock, pauses and look-up hook are the product's own.
expect '{"id":47,"err":"Command test_push_hooks not found"}'
# Screen sharing uses the desktop's own screen and clock.
expect '{"id":48,"err":"Command test_screen_fake not found"}'
expect '{"id":49,"err":"Command test_screen_clock not found"}'
# The page's relay address is the compiled-in service's.
expect '{"id":50,"err":"Command zk_test_service_origin not found"}'
# The keys view's clock is the system's own.
expect '{"id":51,"err":"Command test_api_keys_clock not found"}'
# The keyring listing's limit is the product's own, and nothing holds it.
expect '{"id":52,"err":"Command test_api_keys_listing not found"}'
# The command rows are shown to the test build's list check only.
expect '{"id":53,"err":"Command zk_test_command_table not found"}'
# The daemon of a product build checks its token with the compiled-in
# service (none by default) whatever the environment says.
DAEMON="$BUILD/lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon"
if [ ! -x "$DAEMON" ]; then
  echo "check-product: $DAEMON is not built" >&2
  fail=1
else
  first=$(HOME="$home" ZK_TEST_DAEMON_SERVICE_ORIGIN=http://127.0.0.1:9 timeout 3 "$DAEMON" 2>&1 | head -n 1)
  if [[ "$first" != *"no hosted service configured"* ]]; then
    echo "check-product: the daemon took a service origin from the environment: $first" >&2
    fail=1
  fi
fi
# The web view's WebGL switch of the end-to-end tests exists in test builds only.
if grep -qa 'ZK_TEST_NO_WEBGL' "$BUILD/bin/zeb-korvane" 2>/dev/null; then
  echo "check-product: the desktop executable reads ZK_TEST_NO_WEBGL" >&2
  fail=1
fi
# Tests stand in a library that is not installed through these variables;
# a product executable does not read them.
for exe in "$BUILD/bin/zeb-korvane" "$IPC" "$BUILD/lib/zeb-korvane/daemon-dist/korvane-daemon/korvane-daemon"; do
  for var in ZK_TEST_CURL_LIBRARY ZK_TEST_SECRET_LIBRARY; do
    if [ -f "$exe" ] && grep -qa "$var" "$exe"; then
      echo "check-product: $exe reads $var" >&2
      fail=1
    fi
  done
done
# Pages that drive one view for the end-to-end tests are packed into test
# builds only: the product's embedded asset table names none of them.
EXE="$BUILD/bin/zeb-korvane"
if [ ! -f "$EXE" ]; then
  echo "check-product: $EXE is not built" >&2
  fail=1
else
  test_pages=$(grep -aoE '(dots-test|office-test|room-test|terminal-test|monitor-demo)(\.html|\.txt|/[-._a-zA-Z0-9/]*)' "$EXE" | sort -u || true)
  if [ -n "$test_pages" ]; then
    echo "check-product: the desktop executable embeds test-only pages:" >&2
    printf '  %s\n' $test_pages >&2
    fail=1
  fi
fi
[ $fail -eq 0 ] && echo "product build: no test-only commands, overrides ignored"
[ $fail -eq 0 ] || printf '%s\n' "$out" >&2
exit $fail
