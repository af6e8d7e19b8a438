#!/usr/bin/env bash
# The web view's storage and cache folders are the user's alone: they are 0700 while the program
# runs, and what is in them when it starts, from an older version or from the last run, is
# closed to group and others before any page loads. (WebKit writes files readable by all, and may
# write some while it shuts down; the closed folders keep them from others meanwhile.)
# Usage: private_storage.sh PROGRAM CLOSE-WINDOW-TOOL
set -euo pipefail

program=$1
close_window=$2
source "$(dirname "$0")/program_session.sh"

export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
storage="$XDG_DATA_HOME/com.orvane.tallowby/webview"
cache="$XDG_CACHE_HOME/com.orvane.tallowby/webview"

# What an older version left: folders 0755, the page's settings 0644.
(umask 022 && mkdir -p "$storage/localstorage" "$cache/WebKitCache" &&
  echo '{"tallowby.favoritePaths.v1":"[]"}' >"$storage/localstorage/old.sqlite3")

closed_folders() {
  local f
  for f in "$storage" "$cache" "$(dirname "$storage")" "$(dirname "$cache")"; do
    [ "$(stat -c %a "$f")" = 700 ] || fail "open to others while running: $(stat -c '%a %n' "$f")"
  done
}
# Of the entries listed in file $1, those that group or others may use now.
still_open() { while IFS= read -r f; do find "$f" -maxdepth 0 -perm /077 -printf '%m %p\n'; done <"$1"; }

main_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
database_exists() { [ -s "$work/appdata/Tallowby/tallowby.db" ]; }

# One run of the program, up to its main page reaching the library, then a quit.
run_once() {
  start_program "$program"
  wait_for "the main window to be shown" find_main
  wait_for "the main page to reach the library" database_exists
  closed_folders
  left=$(still_open "$work/before")
  [ -z "$left" ] || fail "left open by the start: $left"
  "$close_window" "$main_window" || fail "could not send the close request"
  local status=0
  wait_for_exit || status=$?
  [ "$status" -eq 0 ] || fail "the program ended with code $status"
}

find "$storage" "$cache" >"$work/before"
run_once
# The second start closes what the first one's web views wrote.
find "$storage" "$cache" -type f >"$work/written"
grep -qv '/old.sqlite3$' "$work/written" || fail "the web views wrote nothing, so nothing was checked"
find "$storage" "$cache" >"$work/before"
run_once
echo "ok: the web view's folders are 0700, and what was in them at a start is closed to others"
