#!/usr/bin/env bash
# The program started in a Wayland session that names no X display: it never opens a window on
# its own (capture, the shortcut and Glint speak X11 only), ends as it does without any display
# (code 101), and says why and how to start it on the session's XWayland display.
# Usage: wayland_without_x.sh PROGRAM
set -euo pipefail

program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/runtime"

status=0
env -u DISPLAY WAYLAND_DISPLAY=wayland-tallowby-test XDG_RUNTIME_DIR="$work/runtime" HOME="$work" \
  APPDATA="$work/appdata" "$program" >"$work/program.log" 2>&1 || status=$?

fail() {
  echo "FAIL: $*"
  echo "--- program output ---"
  cat "$work/program.log"
  exit 1
}
[ "$status" -eq 101 ] || fail "the program ended with code $status, not 101"
grep -q "Tallowby needs an X11 display" "$work/program.log" || fail "no line says why"
grep -q "XWayland display, for example DISPLAY=:0" "$work/program.log" || fail "no line says how"
if grep -q -e "CRITICAL" -e "global shortcut" "$work/program.log"; then fail "the program half-started"; fi
echo "ok: refused with code 101 and a line naming XWayland's DISPLAY"
