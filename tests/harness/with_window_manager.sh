#!/bin/bash
# Runs inside xvfb-run: a window manager (openbox), then the command given, then stops exactly
# the window manager it started. Exit code: the command's, 90 when no window manager came up.
set -u
config=$(mktemp -d)
XDG_CONFIG_HOME=$config /usr/bin/openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
up=0
for _ in $(seq 100); do
  if /usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    up=1
    break
  fi
  sleep 0.1
done
code=90
if [ "$up" = 1 ]; then
  "$@"
  code=$?
fi
kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
rm -rf "$config"
exit "$code"
