#!/usr/bin/env bash
# Writers beside the running program: starts the program on a generated library, runs WRITERS
# processes that each save SAVES clips through build/tallowby-invoke while the user copies a new
# text every COPY_INTERVAL seconds (2.5 by default: the page polls the clipboard every 2 s), and reports the failed saves, the slowest save and how many of the copies the
# program's own capture kept.
# usage: scripts/headless-session bench/writers_beside_program.sh [BUILD_DIR] [CLIPS] [WRITERS] [SAVES]
set -euo pipefail
build=${1:-build}
clips=${2:-100000}
writers=${3:-16}
saves=${4:-20}
copies=${COPIES:-12}
copy_interval=${COPY_INTERVAL:-2.5}
APPDATA=$(mktemp -d)
export APPDATA
work=$(mktemp -d)
db="$APPDATA/Tallowby/tallowby.db"
app=
trap '[ -n "$app" ] && kill "$app" 2>/dev/null; pkill -P $$ xclip 2>/dev/null || true; rm -rf "$APPDATA" "$work"' EXIT

"$build/tallowby-invoke" get_all_files '{"limit":1}' >/dev/null
python3 "$(dirname "$0")/make_library.py" "$db" "$clips" >/dev/null
"$build/tallowby" >/dev/null 2>&1 &
app=$!
sleep 10

writer() {
  local id=$1
  for n in $(seq 1 "$saves"); do
    local start end
    start=$(date +%s%N)
    if "$build/tallowby-invoke" save_clipboard_text "{\"text\":\"writer $id save $n $RANDOM\"}" >/dev/null 2>"$work/err-$id-$n"; then
      end=$(date +%s%N)
      echo "ok $(((end - start) / 1000000))" >>"$work/writer-$id"
    else
      end=$(date +%s%N)
      echo "failed $(((end - start) / 1000000)) $(head -c 200 "$work/err-$id-$n")" >>"$work/writer-$id"
    fi
  done
}

for id in $(seq 1 "$writers"); do writer "$id" & done
for n in $(seq 1 "$copies"); do
  printf 'user copy %s of this run' "$n" | xclip -selection clipboard -quiet >/dev/null 2>&1 &
  clip_owner=$!
  sleep "$copy_interval"
  kill "$clip_owner" 2>/dev/null || true
done
wait $(jobs -p | grep -v "^$app$") 2>/dev/null || true
sleep 3

cat "$work"/writer-* >"$work/all"
ok=$(grep -c '^ok' "$work/all" || true)
failed=$(grep -c '^failed' "$work/all" || true)
slowest=$(awk '{print $2}' "$work/all" | sort -n | tail -1)
median=$(awk '{print $2}' "$work/all" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
kept=$(python3 -c "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(c.execute(\"SELECT COUNT(DISTINCT content) FROM files WHERE content LIKE 'user copy % of this run'\").fetchone()[0])" "$db")
echo "clips $clips, writers $writers x $saves saves: $ok saved, $failed failed; save median ${median} ms, slowest ${slowest} ms"
echo "the program's capture kept $kept of $copies copies"
grep '^failed' "$work/all" | head -5 || true
