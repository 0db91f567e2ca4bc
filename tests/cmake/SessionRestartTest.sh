#!/usr/bin/env bash
# The test wrapper's restart of a session without drive letters:
# SessionRestartTest.sh WINE-EXEC SESSION-CHECK-EXE, run with
# VELMO_SESSION_FAULT=no-mount-manager, so the first session comes up without
# its mount manager. Passes when the wrapper said it started the session
# again and the program then found its drives.
out=$("$1" "$2" 2>&1)
rc=$?
printf '%s\n' "$out"
if [ $rc != 0 ]; then
  echo "the program did not find its drives (exit code $rc)"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -q 'starting it again'; then
  echo "the first session was not started again"
  exit 1
fi
