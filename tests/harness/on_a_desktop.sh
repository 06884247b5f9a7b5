#!/bin/bash
# A private desktop for one test program: an X server (Xvfb) on a display number that it picks
# itself (-displayfd, so programs started side by side never race for one), a window manager
# (openbox), then the command given with DISPLAY set; stops exactly the two processes it started.
# The screen is small (640x480): a form too large for it shows.
# Exit code: the command's, 90 when the desktop did not come up.
set -u
work=$(mktemp -d)
x_pid=
wm_pid=
stop() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null && wait "$x_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT

/usr/bin/Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
x_pid=$!
display=
for _ in $(seq 300); do
  display=$(head -n1 "$work/display" 2>/dev/null)
  [ -n "$display" ] && break
  kill -0 "$x_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$display" ]; then
  echo "no X server came up:" >&2
  cat "$work/xvfb.log" >&2
  exit 90
fi
export DISPLAY=:$display

XDG_CONFIG_HOME=$work /usr/bin/openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
up=0
for _ in $(seq 100); do
  if /usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    up=1
    break
  fi
  sleep 0.1
done
if [ "$up" != 1 ]; then
  echo "no window manager came up" >&2
  exit 90
fi
"$@"
exit $?
