#!/usr/bin/env bash
# Whole-process time of `tarnwell-cli measure` on a 10-minute recording beside
# ffmpeg's own loudness measurement (ebur128 with true peaks) of the same
# page-cached file; the fastest of three runs each.
# Usage: bench/measure_vs_ffmpeg.sh path/to/tarnwell-cli
set -euo pipefail
cli=$1
dir=${TARNWELL_BENCH_DIR:-/dev/shm}
[ -d "$dir" ] && [ -w "$dir" ] || dir=${TMPDIR:-/tmp}
minutes=${TARNWELL_BENCH_MINUTES:-10}
for tool in sox ffmpeg; do
  command -v "$tool" >/dev/null || { echo "measure_vs_ffmpeg: $tool is missing"; exit 1; }
done

# A recording of sorts: pink noise shaped like speech or music, and tones.
make_file() {  # name rate bits
  local file="$dir/tarnwell-bench-measure-$1.wav"
  if [ ! -s "$file" ]; then
    sox -V1 -R -n -r "$2" -c 2 -b "$3" "$file" synth "$((minutes * 60))" pinknoise sine 220 \
      lowpass 9000 tremolo 0.4 70 gain -16
  fi
  cat "$file" >/dev/null
  echo "$file"
}

fastest() {  # command...
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end $best" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
  done
  echo "$best"
}

row() {  # label ours theirs
  awk -v l="$1" -v a="$2" -v b="$3" \
    'BEGIN { printf "%-50s %8.2f s %8.2f s %7.2f\n", l, a, b, a / b }'
}

printf "%-50s %10s %10s %7s\n" "$minutes-minute stereo recording" "tarnwell" "ffmpeg" "ratio"
for shape in "24-bit 48 kHz:48000:24:--any-format" "16-bit 44.1 kHz:44100:16:"; do
  IFS=: read -r label rate bits flag <<<"$shape"
  file=$(make_file "${bits}bit-${rate}" "$rate" "$bits")
  theirs=$(fastest ffmpeg -nostdin -nostats -i "$file" -af ebur128=peak=true:framelog=0 -f null -)
  ours=$(fastest "$cli" measure "$file" $flag --quiet --json)
  row "measure, $label" "$ours" "$theirs"
  ours=$(fastest "$cli" measure "$file" $flag --quiet --json --amp 250)
  row "measure --amp 250 (two streams), $label" "$ours" "$theirs"
done
