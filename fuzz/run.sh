#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for FUZZ_SECONDS (default 60) each.
# The seed corpus is made afresh; what a session adds is kept in
# BUILD/fuzz-corpus for the next one. A failing input is saved in
# BUILD/fuzz-artifacts and ends the script with an error.
#   fuzz/run.sh [BUILD]   (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-60}

# The targets write each input as a file: a tmpfs keeps that off the disk.
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$base/tarnwell-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/fuzz_seeds" "$seeds"
mkdir -p "$build/fuzz-artifacts"

run() {
  local target=$1 max_len=$2 dict=$3
  local corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== fuzz_$target for ${seconds}s"
  TMPDIR="$scratch" "$build/fuzz/fuzz_$target" "$corpus" "$seeds/$target" \
    -max_total_time="$seconds" -max_len="$max_len" -dict="fuzz/$dict" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-"
}

# Room for a body over both block sizes (65536 and 65268 bytes).
run conversion 140000 wave.dict
run level_scan 140000 wave.dict
run amplification 512 amplification.dict
