#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for its time budget.
# Finds are written to build/fuzz/finds/<target>/; copy a real one into
# tests/crashers/ with a name that says what it broke.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
# target:seconds:seed-directory
targets=(
  "gif_load:60:tests/data/gif"
  "bmp_load:30:tests/data/bmp"
  "jpeg_load:30:tests/data/jpeg"
  "ico_load:30:tests/data/ico"
  "wmf_load:30:tests/data/wmf"
)
for entry in "${targets[@]}"; do
  IFS=: read -r name seconds seeds <<<"$entry"
  bin="build/fuzz/fuzz/$name"
  [ -x "$bin" ] || { echo "no fuzz target $name"; continue; }
  work="build/fuzz/work/$name"
  finds="build/fuzz/finds/$name"
  mkdir -p "$work" "$finds"
  echo "== fuzzing $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$finds/" "$work" "$seeds" tests/crashers
done
