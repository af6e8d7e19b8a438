#!/usr/bin/env bash
# The real program ended by SIGTERM (a logout, a service manager, kill) ends as a quit does: with
# exit code 0, and the copy it owned still pastes afterwards, kept for it.
# Usage: terminate.sh PROGRAM PRESS-BUTTON-TOOL
set -euo pipefail

program=$1
press_button=$2
source "$(dirname "$0")/program_session.sh"

application=com.orvane.tallowby  # the program's accessible application
database="$work/appdata/Tallowby/tallowby.db"
database_exists() { [ -s "$database" ]; }
clipboard() { timeout 10 xclip -selection clipboard -o 2>/dev/null || true; }
# The page's "Copy path" puts the database path on the clipboard through the program.
copy_path() { "$press_button" "$application" "Copy path" >/dev/null 2>&1 && [ "$(clipboard)" = "$database" ]; }

start_program "$program"
wait_for "the main page's first call to create the database" database_exists
wait_for "the program to own a copy of the database path" copy_path

kill -TERM "$pid"
status=0
wait_for_exit || status=$?
[ "$status" -eq 0 ] || fail "the program ended with code $status after SIGTERM"
copied=$(clipboard)
[ "$copied" = "$database" ] || fail "after SIGTERM the clipboard holds '$copied', not the program's copy"
echo "ok: SIGTERM ended the program with code 0 and its copy still pastes"
