#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for its time budget.
# Finds are written to build/fuzz/finds/<target>/; copy a real one into
# tests/crashers/ with a name that says what it broke. gif_giflib_diff and
# gif_roundtrip also abort on a wrong result, not only on a crash: their
# message on standard error says what differed.
#
# The whole-conversion targets (*_convert) keep their corpus in
# fuzz/corpus/<target>/: each run starts from it and adds the inputs that
# reach new code, so coverage accumulates from run to run. Commit what a long
# run adds after minimizing it:
#   fuzz/run_all.sh --minimize           merge each corpus down to the inputs
#                                        that keep its coverage
#   FUZZ_SCALE=20 fuzz/run_all.sh        every budget 20 times longer
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Inputs that cost a user a few seconds (a large picture) are fine; the
# limits are those a conversion must keep to on any input.
limits=(-rss_limit_mb=2048 -timeout=10)
# Corpus files stay small so the repository does too.
max_len=8192
scale=${FUZZ_SCALE:-1}

minimize() {
  local name=$1 bin=$2 corpus=fuzz/corpus/$1
  [ -d "$corpus" ] || return 0
  local fresh
  fresh=$(mktemp -d)
  "$bin" -merge=1 "${limits[@]}" -max_len=$max_len "$fresh" "$corpus" >/dev/null 2>&1
  rm -f "$corpus"/*
  cp "$fresh"/* "$corpus"/ 2>/dev/null || true
  rm -rf "$fresh"
  echo "== $name: $(ls "$corpus" | wc -l) inputs kept"
}

# target:seconds:seed-directory
targets=(
  "gif_load:20:tests/data/gif"
  "bmp_load:10:tests/data/bmp"
  "jpeg_load:10:tests/data/jpeg"
  "ico_load:10:tests/data/ico"
  "wmf_load:10:tests/data/wmf"
  "gif_convert:20:tests/data/gif"
  "gif_giflib_diff:20:tests/data/gif"
  "gif_roundtrip:20:tests/data/gif"
  "bmp_convert:15:tests/data/bmp"
  "jpeg_convert:15:tests/data/jpeg"
  "ico_convert:15:tests/data/ico"
  "wmf_convert:15:tests/data/wmf"
  "png_convert:15:tests/data/png"
)
for entry in "${targets[@]}"; do
  IFS=: read -r name seconds seeds <<<"$entry"
  bin="build/fuzz/fuzz/$name"
  [ -x "$bin" ] || { echo "no fuzz target $name"; continue; }
  if [ "${1:-}" = "--minimize" ]; then
    minimize "$name" "$bin"
    continue
  fi
  finds="build/fuzz/finds/$name"
  mkdir -p "$finds"
  # New inputs go to the first directory: the kept corpus where there is
  # one, else a scratch one in the build tree.
  corpus="fuzz/corpus/$name"
  [ -d "$corpus" ] || corpus="build/fuzz/work/$name"
  mkdir -p "$corpus"
  echo "== fuzzing $name for $((seconds * scale))s"
  "$bin" -max_total_time=$((seconds * scale)) "${limits[@]}" -max_len=$max_len \
    -print_final_stats=1 -artifact_prefix="$finds/" "$corpus" "$seeds" tests/crashers
done
