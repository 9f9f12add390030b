#!/usr/bin/env bash
# Remakes frontend/startup_order.txt, the functions the program runs in a
# small conversion, which the link lays out side by side (cmake/Startup.cmake):
# a 1 x 1 GIF to BMP first (the start-up the bench measures), then that BMP
# back to GIF. Run it on a release build after the start-up path changes;
# it needs valgrind.
#   scripts/startup_order.sh [program]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/release/frontend/gifconv}")
out=frontend/startup_order.txt
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# One white pixel: a two-entry palette and the codes clear, 0, end.
printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;' >tiny.gif
run() {  # the program's own functions a run enters, by their symbol names
  valgrind -q --tool=callgrind --demangle=no --compress-strings=no \
    --callgrind-out-file=run.out "$program" "$@" >/dev/null
  awk -v program="$program" '
    /^ob=/ { inside = substr($0, 4) == program }
    /^fn=/ && inside { print substr($0, 4) }' run.out
}
{
  run tiny.gif -BMP
  mv tiny.gif first.gif
  run tiny.bmp
} | awk '!seen[$0]++' >names.txt
cd - >/dev/null
{
  echo "# Made by scripts/startup_order.sh; see cmake/Startup.cmake."
  # What the run enters before valgrind sees it, in the C runtime's start
  # files, and the tables the first hashed container reads (data, which
  # callgrind does not list).
  echo _start
  echo frame_dummy
  echo _ZNSt8__detail12__prime_listE
  echo _ZZNKSt8__detail20_Prime_rehash_policy11_M_next_bktEmE10__fast_bkt
  cat "$work/names.txt"
} >"$out"
echo "$(($(wc -l <"$out") - 1)) functions in $out"
