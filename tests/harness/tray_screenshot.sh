#!/bin/bash
# Runs inside xvfb-run: a tray host (trayer), then the agent, then a screenshot of the screen.
# tray_screenshot.sh <agent binary> <master port> <screenshot.png>
# The agent's environment (HOME, XDG folders, ...) comes from the caller. Stops exactly the
# processes it started. Exit code: the agent's (200 after Quit), 90 when the tray host or the agent did not start.
set -u
agent=$1
port=$2
shot=$3

/usr/bin/trayer --edge top --align right --widthtype pixel --width 160 --height 40 \
  --heighttype pixel --transparent false --tint 0x202020 --SetDockType true &
trayer_pid=$!
# Generous waits (a machine busy with the whole test suite on two cores takes its time), ended
# by the event or by the program's end.
deadline=$((SECONDS + 60))
until /usr/bin/xwininfo -root -tree 2>/dev/null | grep -qi "panel"; do
  if ! kill -0 "$trayer_pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
    echo "no tray host came up" >&2
    kill "$trayer_pid" 2>/dev/null
    wait "$trayer_pid" 2>/dev/null
    exit 90
  fi
  sleep 0.1
done

PELLION_TEST_HOOKS=1 "$agent" &
agent_pid=$!
status=90
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then status=0; break; fi
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$status" = 0 ]; then
  sleep 2 # let the tray host draw the icon
  /usr/bin/import -window root "$shot"
  kill -USR1 "$agent_pid"
else
  echo "the agent did not listen on port $port" >&2
  kill "$agent_pid" 2>/dev/null
fi
wait "$agent_pid"
code=$?
kill "$trayer_pid" 2>/dev/null
wait "$trayer_pid" 2>/dev/null
if [ "$status" != 0 ]; then exit "$status"; fi
exit "$code"
