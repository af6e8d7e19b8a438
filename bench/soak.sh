#!/usr/bin/env bash
# Memory of the running program while clips keep coming: starts the program on an empty library,
# copies a new text every INTERVAL seconds (0.2 by default) with xclip and samples the resident
# memory of the main process and of its web process every 10 s, with the number of clips stored
# and the size of the library's files.
# usage: scripts/headless-session bench/soak.sh [BUILD_DIR] [SECONDS] [INTERVAL]
# With SOAK_LIBRARY set to a library file, the program starts on a copy of it instead.
set -euo pipefail
build=${1:-build}
seconds=${2:-300}
interval=${3:-0.2}
APPDATA=$(mktemp -d)
export APPDATA
if [ -n "${SOAK_LIBRARY:-}" ]; then
  mkdir -p "$APPDATA/Tallowby"
  cp "$SOAK_LIBRARY" "$APPDATA/Tallowby/tallowby.db"
fi
"$build/tallowby" >/dev/null 2>&1 &
app=$!
trap 'kill "$app" 2>/dev/null || true; rm -rf "$APPDATA"' EXIT
db="$APPDATA/Tallowby/tallowby.db"

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
web_pid() { pgrep -P "$app" -f WebKitWebProcess | head -1 || true; }
library_kb() { cat "$db" "$db-wal" "$db-journal" 2>/dev/null | wc -c | awk '{print int($1 / 1024)}'; }

sleep 10
echo "seconds clips main_kb web_kb library_kb"
start=$(date +%s)
next_sample=0
n=0
while :; do
  now=$(( $(date +%s) - start ))
  [ "$now" -le "$seconds" ] || break
  n=$((n + 1))
  printf 'copy %d of the soak: %s\n' "$n" "$(head -c 300 /dev/urandom | base64 -w 0)" | xclip -selection clipboard >/dev/null 2>&1
  if [ "$now" -ge "$next_sample" ]; then
    clips=$(sqlite3 "$db" "SELECT COUNT(*) FROM files" 2>/dev/null || echo 0)
    echo "$now $clips $(rss_kb "$app") $(rss_kb "$(web_pid)") $(library_kb)"
    next_sample=$((next_sample + 10))
  fi
  sleep "$interval"
done
