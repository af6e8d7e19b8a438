#!/usr/bin/env bash
# The program's start on screen: from the command to the first card painted, beside a bare web
# view with 200 cards started and painted the same way, the two alternating. The library under
# APPDATA is opened by the program: give a copy. Prints each run and the medians with their ratio.
# usage: scripts/headless-session bench/start_on_screen.sh APPDATA [RUNS] [BUILD_DIR]
# PIN="taskset -c 2,3" runs the program (not the floor) on those processors.
set -euo pipefail
appdata=$1
runs=${2:-5}
build=${3:-build}
bench=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
app=
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; rm -rf "$work"' EXIT
cc -O2 -o "$work/first_paint" "$bench/screen_first_paint.c" $(pkg-config --cflags --libs x11)
cc -O2 -o "$work/bare_cards" "$bench/bare_cards_window.c" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
export APPDATA=$appdata

# Starts COMMAND..., answers its first paint in seconds and ends it.
first_paint() {
  local start
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 &
  app=$!
  "$work/first_paint" "$start" 10
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
  sleep 1
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for i in $(seq 1 "$runs"); do
  program=$(first_paint ${PIN:-} "$build/tallowby")
  floor=$(first_paint "$work/bare_cards" 10)
  echo "run $i: program $program s, floor $floor s, load $(cut -d' ' -f1 /proc/loadavg)"
  echo "$program" >>"$work/program"
  echo "$floor" >>"$work/floor"
done
kill "$wm" 2>/dev/null || true
program=$(median <"$work/program")
floor=$(median <"$work/floor")
echo "start to the first card on screen: $program s, a bare web view with 200 cards: $floor s ($(echo "scale=2; $program / $floor" | bc)x)"
