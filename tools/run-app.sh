#!/usr/bin/env bash
# Starts the app; without a display it runs under Xvfb.
BUILD=${1:-build}
cd "$(dirname "$0")/.."
APP="$BUILD/bin/zeb-korvane"
if [ ! -x "$APP" ]; then echo "no $APP: the desktop host is not built" >&2; exit 1; fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$APP"
fi
exec "$APP"
