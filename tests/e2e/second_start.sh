#!/usr/bin/env bash
# A second start of the program on the same display, as a user would start it again while the
# first one runs with its main window put away and covered: the second start ends with code 0,
# the first one's `main` is shown again on top, and only the first program keeps running.
# Usage: second_start.sh PROGRAM CLOSE-WINDOW-TOOL
set -euo pipefail

program=$1
close_window=$2
source "$(dirname "$0")/program_session.sh"

main_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$1")" = IsUnMapped ]; }
is_viewable() { [ "$(map_state "$1")" = IsViewable ]; }
# The root's children from the top of the stack down.
stacking() { xwininfo -root -children | awk '/^ +0x/ {print $1}'; }
above() { # $1 lies above $2 in the stacking order
  local order
  order=$(stacking | awk -v a="$(printf '0x%x' "$1")" -v b="$(printf '0x%x' "$2")" '$1 == a {print "a"; exit} $1 == b {print "b"; exit}')
  [ "$order" = a ]
}

start_program "$program"
first=$pid
wait_for "the main window to be shown" find_main

# The user puts main away and another window covers its place.
xdotool windowunmap --sync "$main_window"
wait_for "main to be put away" is_unmapped "$main_window"
xmessage -title tallowby-test-cover -geometry 1400x900+0+0 "covering window" &
cover_pid=$!
trap 'kill "$cover_pid" 2>/dev/null || true; cleanup' EXIT
cover=""
find_cover() { cover=$(xdotool search --onlyvisible --name '^tallowby-test-cover$' 2>/dev/null | head -n1) && [ -n "$cover" ]; }
wait_for "the covering window" find_cover

# The second start, with the same user, display and data folder.
APPDATA="$work/appdata" "$program" >"$work/second.log" 2>&1 &
second=$!
until ! kill -0 "$second" 2>/dev/null; do
  if [ $SECONDS -ge $deadline ]; then
    kill "$second"
    fail "the second start kept running: $(cat "$work/second.log")"
  fi
  sleep 0.2
done
second_status=0
wait "$second" || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with code $second_status: $(cat "$work/second.log")"
grep -q "^Tallowby is already running" "$work/second.log" || fail "the second start said: $(cat "$work/second.log")"

wait_for "the first program's main to be shown again" is_viewable "$main_window"
wait_for "main to be raised above the covering window" above "$main_window" "$cover"
kill -0 "$first" 2>/dev/null || fail "the first program ended"
shown=$(xdotool search --onlyvisible --name '^Tallowby$' | wc -l)
[ "$shown" -eq 1 ] || fail "$shown windows titled Tallowby are shown"

"$close_window" "$main_window" || fail "could not send the close request"
status=0
wait_for_exit || status=$?
[ "$status" -eq 0 ] || fail "the program ended with code $status after closing main"
echo "ok: the second start brought the running main window forward and ended with code 0"
