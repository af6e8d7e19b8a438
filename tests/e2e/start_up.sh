#!/usr/bin/env bash
# The real program started in the current desktop session, checked from outside: `main` is
# shown at its size, `glint` exists but stays hidden, and the main page's bridge call reaches the
# library, whose database then appears in the data folder. Closing `main` then ends the program
# with exit code 0.
# Usage: start_up.sh PROGRAM CLOSE-WINDOW-TOOL
set -euo pipefail

program=$1
close_window=$2
source "$(dirname "$0")/program_session.sh"

main_window=""
glint_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
find_glint() { glint_window=$(window_named Glint 88); }
database_exists() { [ -s "$work/appdata/Tallowby/tallowby.db" ]; }

start_program "$program"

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
status=0
wait_for_exit || status=$?
[ "$status" -eq 0 ] || fail "the program ended with code $status after closing main"
echo "ok: main shown, glint hidden, the page reached the library, closing main ended the program"
