#!/bin/bash
# A private desktop for one test program: an X server (Xvfb) on a display number that it picks
# itself (-displayfd, so programs started side by side never race for one), a window manager
# (openbox), then the command given with DISPLAY set; stops exactly the processes it started.
# The screen is small (640x480): a form too large for it shows. PELLION_DESKTOP_SCREEN (WxH)
# gives another size, for a form at another screen size or scale (QT_SCALE_FACTOR).
# Each waits for its server's own word that it is up, for at most `deadline` seconds (a machine
# busy with the whole test suite on two cores takes its time), and ends at once when the server
# ends first; a failure shows the server's output.
# Exit code: the command's, 90 when the desktop did not come up.
set -u
deadline=60
screen=${PELLION_DESKTOP_SCREEN:-640x480}
work=$(mktemp -d)
x_pid=
wm_pid=
spy_pid=
stop() {
  [ -n "$spy_pid" ] && kill "$spy_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$x_pid" ] && kill "$x_pid" 2>/dev/null && wait "$x_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT

# Xvfb writes its display number once it accepts clients; one that ends before closes the pipe.
mkfifo "$work/display"
/usr/bin/Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
x_pid=$!
display=
read -r -t "$deadline" display <"$work/display"
waited=$?
if [ -z "$display" ]; then
  if [ "$waited" -gt 128 ]; then
    echo "no X server came up within $deadline s; Xvfb said:" >&2
  else
    echo "no X server came up (Xvfb ended); Xvfb said:" >&2
  fi
  cat "$work/xvfb.log" >&2
  exit 90
fi
export DISPLAY=:$display

# Openbox manages the screen once it has set _NET_SUPPORTING_WM_CHECK on the root window. xprop
# -spy lists the root window's properties (the server always has some), then each one that
# changes: it listens before openbox starts.
exec 4< <(exec /usr/bin/stdbuf -oL /usr/bin/xprop -root -spy 2>&1)
spy_pid=$!
read -r -t "$deadline" line <&4
XDG_CONFIG_HOME=$work /usr/bin/openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
up=0
ended=
wm_deadline=$((SECONDS + deadline))
until [ "$up" = 1 ] || [ -n "$ended" ] || [ "$SECONDS" -ge "$wm_deadline" ]; do
  if read -r -t 1 line <&4; then
    case $line in "_NET_SUPPORTING_WM_CHECK(WINDOW): window id # 0x"*) up=1 ;; esac
  elif [ $? -le 128 ]; then
    ended="xprop, which watches the root window, ended"
  elif ! kill -0 "$wm_pid" 2>/dev/null; then
    wait "$wm_pid"
    ended="openbox ended with status $?"
    wm_pid=
  fi
done
kill "$spy_pid" 2>/dev/null
spy_pid=
exec 4<&-
if [ "$up" != 1 ]; then
  echo "no window manager came up (${ended:-not within $deadline s}); openbox said:" >&2
  cat "$work/openbox.log" >&2
  exit 90
fi
"$@"
exit $?
