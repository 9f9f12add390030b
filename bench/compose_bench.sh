#!/usr/bin/env bash
# Frame i as a viewer shows it, for every frame of every animated GIF of the
# corpus: the engine's compositor (build/release/bench/compose_bench, one
# process over all files) against ImageMagick's coalesce (mogrify -coalesce,
# one process over all files, writing raw RGBA to a memory file system) and
# Pillow's ImageSequence walk (one process, each frame converted to RGBA).
# The files are those all three read without error. CPU time (user +
# system) of each, measured in the same run; the goals: at least 5 times
# faster than ImageMagick, faster than Pillow.
#   bench/compose_bench.sh [corpus-dir]
# Needs a release build with the benchmarks, /usr/bin/convert and mogrify
# (imagemagick), /usr/bin/python3 with Pillow; a missing peer is skipped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="${1:-$root/../shared/corpus}"
tool="$root/build/release/bench/compose_bench"
python=/usr/bin/python3
if [[ ! -d "$corpus" ]]; then
  echo "  no corpus at $corpus: skipped"
  exit 0
fi
[[ -x "$tool" ]] || cmake --build --preset release --target compose_bench >/dev/null

work="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
mapfile -t all < <(find "$corpus" -iname '*.gif' -type f | sort)
mapfile -t animated < <("$tool" --list "${all[@]}")
have_im=0
have_pil=0
command -v mogrify >/dev/null && [[ -x /usr/bin/convert ]] && have_im=1
"$python" -c 'import PIL' 2>/dev/null && have_pil=1

# Keep the files every peer present reads without an error, copied under
# plain names so that mogrify writes one output per input.
n=0
for f in "${animated[@]}"; do
  if ((have_im)) && ! /usr/bin/convert "$f" -coalesce null: >/dev/null 2>&1; then continue; fi
  if ((have_pil)) && ! "$python" -c '
import sys
from PIL import Image, ImageSequence
with Image.open(sys.argv[1]) as im:
    for frame in ImageSequence.Iterator(im):
        frame.convert("RGBA")' "$f" >/dev/null 2>&1; then continue; fi
  cp "$f" "$work/$(printf '%04d' $n).gif"
  n=$((n + 1))
done
files=("$work"/*.gif)
echo "== Compositor: every frame of $n animated corpus GIFs (CPU seconds, one process each)"

cpu_of() {  # CPU seconds (user + system) of a command
  /usr/bin/time -f '%U %S' -o "$work/time.txt" "$@" >"$work/out.txt" 2>/dev/null
  awk '{printf "%.3f", $1 + $2}' "$work/time.txt"
}
ours=$(cpu_of "$tool" "${files[@]}")
echo "  gifengine compositor   ${ours} s   ($(cat "$work/out.txt"))"
if ((have_im)); then
  mkdir "$work/im"
  theirs=$(cpu_of mogrify -path "$work/im" -format rgba -depth 8 -coalesce "${files[@]}")
  printf '  ImageMagick coalesce   %s s   %.1fx the compositor (goal >= 5x: %s)\n' "$theirs" \
    "$(echo "$theirs / $ours" | bc -l)" "$(echo "$theirs >= 5 * $ours" | bc -l | sed 's/1/met/;s/0/NOT met/')"
else
  echo "  ImageMagick: not installed, skipped"
fi
if ((have_pil)); then
  theirs=$(cpu_of "$python" -c '
import sys
from PIL import Image, ImageSequence
for name in sys.argv[1:]:
    with Image.open(name) as im:
        for frame in ImageSequence.Iterator(im):
            frame.convert("RGBA").tobytes()' "${files[@]}")
  printf '  Pillow ImageSequence   %s s   %.1fx the compositor (goal > 1x: %s)\n' "$theirs" \
    "$(echo "$theirs / $ours" | bc -l)" "$(echo "$theirs > $ours" | bc -l | sed 's/1/met/;s/0/NOT met/')"
else
  echo "  Pillow: not installed for $python, skipped"
fi
