#!/usr/bin/env bash
# Runs a test program on a real X server with a window manager: Xvfb and
# openbox, each started for this run alone and ended after it. Exits 77 (the
# test is skipped) when either cannot be started here.
set -uo pipefail

skip() {
  echo "SKIPPED: $* (no X server with a window manager for the real-screen tests)" >&2
  exit 77
}

for tool in Xvfb openbox xdotool xprop; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done

scratch=$(mktemp -d) || skip "no scratch folder"
xvfb_pid=
wm_pid=
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT

# Xvfb picks a free display number and writes it out once it takes clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
  >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
display=$(head -n1 "$scratch/display")
if [ -z "$display" ]; then
  cat "$scratch/xvfb.log" >&2
  skip "Xvfb did not start"
fi
export DISPLAY=":$display"

HOME="$scratch" openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
  cat "$scratch/openbox.log" >&2
  skip "openbox did not start"
}

QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME= "$@"
