#!/usr/bin/env bash
# Pictures of the three windows for the documentation: starts the real
# program (under Xvfb when it is there, else on the offscreen platform), which
# saves docs/main-window.png, docs/progress-dialog.png,
# docs/preview-window.png, docs/preview-curve.png (the function preview at
# N = 200) and docs/preview-levels.png (the level overview of a generated
# recording) and ends.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
program="$build/main/tarnwell"
if [ ! -x "$program" ]; then
  echo "screenshots: $program not found; build first (make build)" >&2
  exit 1
fi

mkdir -p docs
out="$PWD/docs"
pictures=(main-window progress-dialog preview-window preview-curve preview-levels)
for picture in "${pictures[@]}"; do rm -f "$out/$picture.png"; done

# The pictures should not depend on the desktop's theme or scaling.
export QT_QPA_PLATFORMTHEME= QT_STYLE_OVERRIDE=Fusion QT_SCALE_FACTOR=1 QT_ENABLE_HIGHDPI_SCALING=0
export TARNWELL_SCREENSHOT_DIR="$out"
if command -v xvfb-run >/dev/null && command -v xauth >/dev/null; then
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb "$program"
else
  QT_QPA_PLATFORM=offscreen "$program"
fi

for picture in "${pictures[@]}"; do
  if [ ! -s "$out/$picture.png" ]; then
    echo "screenshots: $picture.png was not written" >&2
    exit 1
  fi
done
echo "screenshots: wrote $(printf 'docs/%s.png ' "${pictures[@]}")"
