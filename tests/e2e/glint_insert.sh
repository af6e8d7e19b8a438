#!/usr/bin/env bash
# Glint as a user meets it, with the real program against the loopback fake service: a letter is
# open in a GTK text view with the caret after its text, the clipboard holds an earlier copy and
# the credential is stored. Alt+C shows the popup, Alt+C again over the letter brings a candidate,
# and Insert (pressed through accessibility, as assistive technology does) puts it at the caret;
# the clipboard then holds the earlier copy again.
# Usage: glint_insert.sh PROGRAM FAKE-SERVICE PORT TEXT-VIEW-APP PRESS-BUTTON
# (exits 77, skipped, when there is no display)
set -euo pipefail

program=$1
service=$2
port=$3
text_view_app=$4
press_button=$5
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run the end-to-end tests inside scripts/headless-session"
  exit 77
fi

application=com.orvane.tallowby      # the program's accessible application
credential=e2e-glint-credential
letter=$'Dear Ana,\nthe report is ready. '
candidate="Thanks, I will send it today."  # what the fake service generates
earlier_copy="an earlier copy"

# Generous: a cold start of the web processes on a loaded machine can take a while.
deadline=$((SECONDS + 240))
work=$(mktemp -d)
pids=()     # the processes that must keep running
started=()  # every process started, ended at exit
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output ---"
  cat "$work/program.log" 2>/dev/null || true
  echo "--- diagnostics ---"
  cat "$work/diagnostics" 2>/dev/null || true
  echo "--- fake service output ---"
  cat "$work/service.log" 2>/dev/null || true
  echo "--- text view (caret, then text) ---"
  cat "$work/letter" 2>/dev/null || true
  echo
  echo "--- the accessible trees of the program and the letter ---"
  "$press_button" --list "$application" 2>/dev/null | head -200 || true
  "$press_button" --list text_view_app 2>/dev/null | head -20 || true
  exit 1
}

# Polls `check` until it succeeds; fails when a started process ended or the deadline passed.
wait_for() {
  local what=$1 pid
  shift
  until "$@"; do
    for pid in "${pids[@]}"; do
      kill -0 "$pid" 2>/dev/null || fail "a started process ($pid) ended while waiting for: $what"
    done
    [ $SECONDS -lt $deadline ] || fail "gave up waiting for: $what"
    sleep 0.2
  done
}

# The port is fixed at build time, and other sessions on this machine may run this test too.
exec 9>"/tmp/tallowby-e2e-service-$port.lock"
flock 9

"$service" --port "$port" --credential "$credential" >"$work/service.log" 2>&1 &
pids+=($!)
started+=($!)
service_listens() { grep -q "^http://127.0.0.1:$port\$" "$work/service.log"; }
wait_for "the fake service to listen" service_listens

# The credential as the program stores it: its schema and user in the session's keyring.
printf %s "$credential" | timeout 120 secret-tool store --label="Tallowby AI Access" \
  xdg:schema Tallowby.Desktop.AiAccess.v1 user "Tallowby Desktop" || fail "could not store the credential"

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
# Its owner lets go once the program takes the clipboard for the paste, so it is not watched.
printf %s "$earlier_copy" | xclip -selection clipboard -i -quiet >/dev/null 2>&1 &
started+=($!)
clipboard_holds() { [ "$(clipboard)" = "$1" ]; }
wait_for "the earlier copy on the clipboard" clipboard_holds "$earlier_copy"

"$text_view_app" "$work/letter" "$letter" >"$work/letter.log" 2>&1 &
letter_pid=$!
pids+=($letter_pid)
started+=($letter_pid)
letter_window=""
find_letter() { letter_window=$(xdotool search --onlyvisible --pid "$letter_pid" --name '^Letter$' 2>/dev/null | head -1) && [ -n "$letter_window" ]; }
wait_for "the letter's window" find_letter

APPDATA="$work/appdata" TALLOWBY_DIAGNOSTICS_FILE="$work/diagnostics" "$program" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=($program_pid)
started+=($program_pid)
shortcut_registered() { grep -q "Tallowby global shortcut registered: Alt+C" "$work/program.log"; }
wait_for "the program to register Alt+C" shortcut_registered
glint_window=""
find_glint() {
  local id
  for id in $(xdotool search --all --pid "$program_pid" --name '^Glint$' 2>/dev/null); do
    if xwininfo -id "$id" | grep -q "Width: 88\$"; then
      glint_window=$id
      return 0
    fi
  done
  return 1
}
wait_for "the popup window to exist" find_glint
database_exists() { [ -s "$work/appdata/Tallowby/tallowby.db" ]; }
wait_for "the main page to reach the library" database_exists

viewable() { xwininfo -id "$1" | grep -q "Map State: IsViewable"; }
# Focused as assistive technology sees it: the letter's window active, its text view focused.
letter_focused() {
  local tree
  tree=$("$press_button" --list text_view_app)
  grep -q "^  frame: Letter \[active\]" <<<"$tree" && grep -q "text: Letter body \[focused\]" <<<"$tree"
}
xdotool windowfocus --sync "$letter_window"
wait_for "the letter to have the focus" letter_focused
xdotool key alt+c
wait_for "the popup to be shown by the first Alt+C" viewable "$glint_window"

xdotool windowfocus --sync "$letter_window"
wait_for "the letter to keep the focus" letter_focused
xdotool key alt+c
# The popup's failure view is an alert; waiting on would not change it.
press_insert() {
  "$press_button" "$application" Insert && return 0
  if "$press_button" --list "$application" | grep -q "^ *notification:"; then
    fail "the attempt failed"
  fi
  return 1
}
wait_for "a candidate with its Insert button" press_insert

# A refused insertion leaves Insert offered again, with the reason below the candidate.
inserted() {
  local tree
  tree=$("$press_button" --list "$application")
  grep -q "push button: Inserted\$" <<<"$tree" && return 0
  if grep -q "push button: Insert\$" <<<"$tree" && sed -n '/frame: Glint/,$p' <<<"$tree" | grep -q "paragraph: .* | "; then
    fail "the insertion was refused"
  fi
  return 1
}
wait_for "the popup to report the insertion" inserted

expected_text="$letter$candidate"
expected_state="$(printf '%s\n%s' "${#expected_text}" "$expected_text")"
letter_holds_candidate() { [ "$(cat "$work/letter")" = "$expected_state" ]; }
wait_for "the candidate at the letter's caret" letter_holds_candidate

[ "$(clipboard)" = "$earlier_copy" ] || fail "the clipboard holds '$(clipboard)', not the earlier copy"
kill -0 "$program_pid" 2>/dev/null || fail "the program ended"
echo "ok: Alt+C twice gave a candidate from the service, Insert put it at the caret, the clipboard was restored"
