#!/usr/bin/env bash
# A clip card as assistive technology meets it in the real window: text copied in another program
# becomes a card, a list item whose checkbox, favourite toggle, "Find Related Copies" and "Delete"
# are controls of their own, found by name and pressed through AT-SPI: selecting shows "Find
# Related Copies", which opens the related view; the favourite toggle tells its state; "Delete"
# removes the card.
# Usage: card_actions.sh PROGRAM CLOSE-WINDOW-TOOL PRESS-BUTTON
set -euo pipefail

program=$1
press_button=$3
source "$(dirname "$0")/program_session.sh"

application=com.orvane.tallowby # the program's accessible application
copied="a note copied in another program"

clipboard_owner=""
stop_clipboard_owner() {
  if [ -n "$clipboard_owner" ] && kill -0 "$clipboard_owner" 2>/dev/null; then
    kill "$clipboard_owner" 2>/dev/null || true
    wait "$clipboard_owner" 2>/dev/null || true
  fi
}
trap 'stop_clipboard_owner; cleanup' EXIT

tree=""
# A line of the tree ends with the node's name, its states in brackets, or " | " and its text.
read_tree() { tree=$("$press_button" --list "$application" 2>/dev/null); }
# The lines below the first list item of the clip list, as deep as it goes.
card_tree() {
  awk '/^ *list item: / && !seen { seen = 1; depth = match($0, /[^ ]/); print; next }
       seen && match($0, /[^ ]/) <= depth { exit }
       seen { print }' <<<"$tree"
}
tree_has() { read_tree && grep -q -- "$1" <<<"$tree"; }
card_has() { read_tree && card_tree | grep -q -- "$1"; }
press() { "$press_button" "$application" "$1"; }
fail_with_tree() {
  read_tree || true
  echo "--- the program's accessible tree ---"
  echo "$tree" | head -300
  fail "$@"
}

start_program "$program"
# Held on the clipboard the whole time, as the program that copied it would.
printf '%s' "$copied" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
clipboard_owner=$!

wait_for "the copied text to become a card with its own buttons" card_has "push button: Delete\( \[\|$\)"
card_tree | grep -q "check box: Select clip\( \[\|$\)" || fail_with_tree "the card has no checkbox of its own"
card_tree | grep -q "toggle button: ☆ Favorite\( \[\|$\)" || fail_with_tree "the card has no favourite toggle"
card_tree | grep -q " | $copied" || fail_with_tree "the card does not show the copied text"
card_tree | grep -q "Find Related Copies" && fail_with_tree "an unselected card offers Find Related Copies"

press "Select clip" || fail_with_tree "no checkbox to press"
wait_for "the selected card to offer Find Related Copies" card_has "push button: Find Related Copies\( \[\|$\)"
card_tree | grep -q "check box: Select clip.* \[checked\]" || fail_with_tree "the checkbox does not tell the selection"

press "☆ Favorite" || fail_with_tree "no favourite toggle to press"
wait_for "the favourite toggle to tell its new state" card_has "toggle button: ★ Favorited.* \[pressed\]"

press "Find Related Copies" || fail_with_tree "no Find Related Copies button to press"
wait_for "the related view" tree_has "push button: Back to history\( \[\|$\)"
press "Back to history" || fail_with_tree "no Back to history button to press"
wait_for "the list again" card_has "push button: Delete\( \[\|$\)"

press "Delete" || fail_with_tree "no Delete button to press"
wait_for "the card to be gone" tree_has " | Deleted clip\.$"
read_tree
grep -q " | $copied" <<<"$tree" && fail_with_tree "the deleted clip still shows"
echo "ok: the card's checkbox, favourite toggle, Find Related Copies and Delete were found and pressed through AT-SPI"
