#!/usr/bin/env bash
# Runs COMMAND with DISPLAY on an X server of its own, so an end-to-end test neither types keys
# into nor has keys grabbed by the tests running beside it. The session's buses stay shared.
# Usage: private_display.sh COMMAND [ARGS...]   (exits 77, skipped, outside a desktop session)
set -euo pipefail
if [ -z "${DISPLAY:-}" ]; then
  echo "no display: run the end-to-end tests inside scripts/headless-session"
  exit 77
fi

dir=$(mktemp -d)
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The server picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$dir/display" 2>"$dir/server.log" &
server=$!
until [ "$(tail -c1 "$dir/display" | od -An -c | tr -d ' ')" = '\n' ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "FAIL: the private X server did not start"
    cat "$dir/server.log"
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n1 "$dir/display")"
export DISPLAY

status=0
"$@" || status=$?
exit $status
