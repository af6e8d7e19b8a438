#!/usr/bin/env bash
# The real program started in the current desktop session, checked from outside: `main` is
# shown at its size, `glint` exists but stays hidden, and the main page's bridge call reaches the
# library, whose database then appears in the data folder. Closing `main` then ends the program
# with exit code 0.
# Usage: start_up.sh PROGRAM CLOSE-WINDOW-TOOL   (exits 77, skipped, when there is no display)
set -euo pipefail

program=$1
close_window=$2
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run the end-to-end tests inside scripts/headless-session"
  exit 77
fi

# Generous: a cold start of the web processes on a loaded machine can take a while.
deadline=$((SECONDS + 180))
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output ---"
  cat "$work/program.log" || true
  exit 1
}

# Polls `check` until it succeeds; fails when the program ends or the deadline passes.
wait_for() {
  local what=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $what"
    [ $SECONDS -lt $deadline ] || fail "gave up waiting for: $what"
    sleep 0.2
  done
}

# The program's window titled exactly $1 and $2 pixels wide (GDK also keeps a small unmapped
# leader window that carries the product name).
window_named() {
  local id
  for id in $(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null); do
    if xwininfo -id "$id" | grep -q "Width: $2\$"; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }
geometry() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }

main_window=""
glint_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
find_glint() { glint_window=$(window_named Glint 88); }
database_exists() { [ -s "$work/appdata/Tallowby/tallowby.db" ]; }

APPDATA="$work/appdata" "$program" >"$work/program.log" 2>&1 &
pid=$!

wait_for "the main window to be shown" find_main
[ "$(geometry "$main_window")" = 1280x780 ] || fail "main is $(geometry "$main_window"), not 1280x780"

xprop -id "$main_window" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "main has no 32 x 32 icon"

wait_for "the popup window to exist" find_glint
[ "$(map_state "$glint_window")" = IsUnMapped ] || fail "glint is $(map_state "$glint_window"), not hidden"
[ "$(geometry "$glint_window")" = 88x88 ] || fail "glint is $(geometry "$glint_window"), not 88x88"

wait_for "the main page's get_all_files call to create the database" database_exists

# The popup is still hidden once the pages have loaded, and the program still runs.
[ "$(map_state "$glint_window")" = IsUnMapped ] || fail "glint was shown after start-up"
kill -0 "$pid" 2>/dev/null || fail "the program ended"

# A close request of main is the quit flow: the program ends with code 0.
"$close_window" "$main_window" || fail "could not send the close request"
until ! kill -0 "$pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || fail "gave up waiting for the program to end after closing main"
  sleep 0.2
done
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the program ended with code $status after closing main"
echo "ok: main shown, glint hidden, the page reached the library, closing main ended the program"
