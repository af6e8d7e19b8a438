#!/usr/bin/env bash
# Runs a test script up to N times until it passes; a skip (77) ends at once.
# Usage: until_passed.sh N SCRIPT ARGS...
set -u
tries=$1
shift
for ((i = 1; i <= tries; i++)); do
  "$@"
  status=$?
  [ $status -eq 0 ] || [ $status -eq 77 ] && exit $status
  echo "--- try $i of $tries failed (exit $status)"
done
exit 1
