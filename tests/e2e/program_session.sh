# Sourced by the end-to-end scripts: starting the real program with a fresh data folder, waiting
# on it, finding its windows from outside, and failing with its output.

# Generous: a cold start of the web processes on a loaded machine can take a while.
deadline=$((SECONDS + 180))
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- program output ---"
  cat "$work/program.log" || true
  exit 1
}

# Starts PROGRAM with the data folder under $work; its output goes to $work/program.log.
start_program() {
  APPDATA="$work/appdata" "$1" >"$work/program.log" 2>&1 &
  pid=$!
}

# Polls `check` until it succeeds; fails when the program ends or the deadline passes.
wait_for() {
  local what=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for: $what"
    [ $SECONDS -lt $deadline ] || fail "gave up waiting for: $what"
    sleep 0.2
  done
}

# Waits for the program to end; answers its exit code.
wait_for_exit() {
  until ! kill -0 "$pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "gave up waiting for the program to end"
    sleep 0.2
  done
  local status=0
  wait "$pid" || status=$?
  pid=""
  return $status
}

# The program's window titled exactly $1 and $2 pixels wide (GDK also keeps a small unmapped
# leader window that carries the product name).
window_named() {
  local id
  for id in $(xdotool search --all --pid "$pid" --name "^$1\$" 2>/dev/null); do
    if xwininfo -id "$id" | grep -q "Width: $2\$"; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }
geometry() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
