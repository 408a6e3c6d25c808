#!/usr/bin/env bash
# Starts the window program from a build folder; without a display it says so
# and points to the command line program.
set -euo pipefail

build="${1:-build}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "tarnwell: no display here (neither DISPLAY nor WAYLAND_DISPLAY is set); use $build/cli/tarnwell-cli --help instead."
  exit 0
fi
exec "$build/main/tarnwell" "${@:2}"
