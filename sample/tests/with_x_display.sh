#!/bin/sh
# Runs a command against a private, headless X server so the editor test
# needs no desktop. Exits 77 (CTest: skipped) when no X server can be had.
if command -v Xvfb >/dev/null 2>&1; then
  tmp=$(mktemp -d) || exit 1
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 \
    3>"$tmp/display" >"$tmp/log" 2>&1 &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
  tries=0
  while [ ! -s "$tmp/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
      echo "FAIL: Xvfb did not start:" >&2
      cat "$tmp/log" >&2
      exit 1
    fi
    sleep 0.1
  done
  DISPLAY=":$(head -n 1 "$tmp/display")"
  export DISPLAY
  "$@"
  exit $?
elif [ -n "${DISPLAY:-}" ]; then
  exec "$@"
else
  echo "skipped: neither Xvfb nor a DISPLAY is available"
  exit 77
fi
