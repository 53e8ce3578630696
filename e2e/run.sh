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
run_files() {
  node --test --test-concurrency=1 --test-timeout=900000 "$@"
}

# The files run in lanes side by side, each lane on an X server and session
# bus of its own, one file after another within a lane (a walk drives its
# screen with real pointer and keys, so two never share one). One lane for
# every three processors, at most two (three lanes on a busy machine lost the
# keyboard focus of a walk once); ZK_E2E_LANES chooses.
lanes=${ZK_E2E_LANES:-$(( $(nproc) / 3 ))}
[ "$lanes" -gt 2 ] && [ -z "${ZK_E2E_LANES:-}" ] && lanes=2
[ "$lanes" -lt 1 ] && lanes=1
files=(./*.test.mjs)
if [ "$lanes" -eq 1 ]; then
  run_files "${files[@]}"
  exit
fi

# Seconds each file took in a run on one lane; a file not listed counts 15.
declare -A took=(
  [last_mile]=200 [views_fit]=353 [at_rest]=82 [settings_person]=72 [terminal_flow]=65 [daemon]=59
  [apicost]=38 [dots]=33 [workspace_person]=26 [window]=24 [caret_blink]=22 [monitor]=22 [automation]=20
  [last_mile_fit]=120 [covered_notify]=80 [last_mile_daemon]=65 [office_rest]=40
)
# The longest first, each to the lane with the least so far.
declare -a load lane_files
for ((i = 0; i < lanes; i++)); do load[i]=0; lane_files[i]=""; done
while read -r secs file; do
  best=0
  for ((i = 1; i < lanes; i++)); do [ "${load[i]}" -lt "${load[best]}" ] && best=$i; done
  load[best]=$(( load[best] + secs ))
  lane_files[best]+="$file "
done < <(for f in "${files[@]}"; do
  name=$(basename "$f" .test.mjs)
  echo "${took[$name]:-15} $f"
done | sort -rn)

out=$(mktemp -d /tmp/zk-e2e-lanes.XXXXXX)
declare -a xvfb_pid lane_pid
stop_servers() {
  for p in "${xvfb_pid[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap stop_servers EXIT
started=$SECONDS
for ((i = 0; i < lanes; i++)); do
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$out/display.$i" >/dev/null 2>&1 &
  xvfb_pid[i]=$!
  until grep -q . "$out/display.$i" 2>/dev/null; do
    kill -0 "${xvfb_pid[i]}" 2>/dev/null || { echo "e2e: Xvfb for lane $i did not start" >&2; exit 1; }
    sleep 0.1
  done
  display=":$(head -n1 "$out/display.$i")"
  echo "e2e: lane $((i + 1)) of $lanes on $display: ${lane_files[i]}"
  # shellcheck disable=SC2086 # the file names have no spaces
  DISPLAY=$display dbus-run-session -- sh -c 'xset r off 2>/dev/null; exec "$@"' lane \
    node --test --test-concurrency=1 --test-timeout=900000 ${lane_files[i]} >"$out/lane.$i.log" 2>&1 &
  lane_pid[i]=$!
done
status=0
for ((i = 0; i < lanes; i++)); do
  if wait "${lane_pid[i]}"; then rc=0; else rc=$?; status=1; fi
  echo "e2e: lane $((i + 1)) ended ($rc) after $(( SECONDS - started )) s"
done
for ((i = 0; i < lanes; i++)); do
  echo
  echo "=== e2e lane $((i + 1)): ${lane_files[i]}"
  cat "$out/lane.$i.log"
done
echo
for ((i = 0; i < lanes; i++)); do
  echo "lane $((i + 1)): $(grep -E '^# (pass|fail) ' "$out/lane.$i.log" | tr '\n' ' ')"
done
rm -rf "$out"
exit $status
