#!/usr/bin/env bash
# The web view's storage and cache folders are the user's alone: a tree an older version left
# open to others is closed at start, the folders stay closed while the program runs, and after
# a quit nothing in them can be read by group or others.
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

# Entries of the web view's folders that group or others may use.
open_entries() { find "$storage" "$cache" -perm /077 -printf '%m %p\n'; }
closed_folders() {
  local f
  for f in "$storage" "$cache" "$(dirname "$storage")" "$(dirname "$cache")"; do
    [ "$(stat -c %a "$f")" = 700 ] || return 1
  done
}

main_window=""
find_main() { main_window=$(window_named Tallowby 1280) && [ "$(map_state "$main_window")" = IsViewable ]; }
database_exists() { [ -s "$work/appdata/Tallowby/tallowby.db" ]; }

start_program "$program"
wait_for "the main window to be shown" find_main
wait_for "the main page to reach the library" database_exists

closed_folders || fail "a web view folder is open to others: $(stat -c '%a %n' "$storage" "$cache")"
[ "$(stat -c %a "$storage/localstorage")" = 700 ] || fail "the older storage folder was left open"
[ "$(stat -c %a "$storage/localstorage/old.sqlite3")" = 600 ] || fail "the older settings file was left open"

"$close_window" "$main_window" || fail "could not send the close request"
status=0
wait_for_exit || status=$?
[ "$status" -eq 0 ] || fail "the program ended with code $status"
[ -n "$(find "$storage" "$cache" -type f)" ] || fail "the web views wrote nothing, so nothing was checked"
left=$(open_entries)
[ -z "$left" ] || fail "open to others after a quit: $left"
echo "ok: the web view's folders are 0700 and their files 0600"
