#!/usr/bin/env bash
# Photo quality of the options path against ImageMagick and Pillow: on the
# 4000 x 3000 bench photo (made as in to_gif_bench.sh) and a few corpus
# photos, each converter reduces to 256 colours and writes a GIF; the table
# gives PSNR against the source (ImageMagick's compare), PSNR after a slight
# blur of both sides (Gaussian, sigma 1: closer to what an eye sees of a
# dithered picture, whose noise plain PSNR punishes), the file size, and the
# best wall and CPU time of RUNS runs, all measured in this one run. Run by
# hand on a release build:
#
#   cmake --preset release && cmake --build --preset release --target gifconv
#   bench/quality_bench.sh [path/to/gifconv]
#
# Needs /usr/bin/python3 with Pillow and ImageMagick 6. RUNS sets the runs per
# command (3); CORPUS the corpus folder (../shared/corpus); BIG=0 leaves out
# the 4000 x 3000 photo; BASELINE=path/to/an/older/gifconv adds its
# --palette=optimized --dither=floyd-steinberg row, for a before and after
# measured in the same run.
#
# ImageMagick 6 reads its settings before the operators they govern:
# "-colors 256 -dither FloydSteinberg" reduces with the default dither
# (Riemersma) and only then meets the setting, so Floyd-Steinberg is asked
# for as "-dither FloydSteinberg -colors 256"; both rows are shown. Pillow's
# quantize() with FASTOCTREE or MEDIANCUT and no given palette ignores its
# dither argument (the indices come straight from the quantizer), so a row
# with the median-cut palette applied again with Floyd-Steinberg is added.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# The picture makers import bench/synthetic_photo.py from here.
export GIFCONV_BENCH_DIR="$root/bench"
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-3}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
convert=/usr/bin/convert
[[ -x "$convert" ]] || convert="$(command -v convert)"
compare=/usr/bin/compare
[[ -x "$compare" ]] || compare="$(command -v compare)"
py=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The bench photo of to_gif_bench.sh.
[[ "${BIG:-1}" == 0 ]] || "$py" - <<'PY'
import os, sys
sys.path.insert(0, os.environ["GIFCONV_BENCH_DIR"])
from synthetic_photo import synthetic_photo
from PIL import Image
W, H = 4000, 3000
picture = synthetic_photo(W, H, seed=11, discs=60, radii=(5, 60), blur=6, noise=0.12)
picture.save("bench4000.jpg", quality=90)
PY

photos=()
[[ "${BIG:-1}" == 0 ]] || photos+=(bench4000.jpg)
# Corpus photos (the converter takes .jpg, not .jpeg).
for entry in pillow/sugarshack_bad_mpo_header.jpg:sugarshack.jpg \
             wuffs/harvesters.jpeg:harvesters.jpg \
             gdk-pixbuf/bug143608-comment.jpg:bug143608.jpg; do
  source="$corpus/jpeg/${entry%%:*}"
  if [[ -f "$source" ]]; then
    cp "$source" "${entry##*:}"
    photos+=("${entry##*:}")
  fi
done

cat > pillow_quantize.py <<'PY'
import sys
from PIL import Image
source, method, out = sys.argv[1], sys.argv[2], sys.argv[3]
picture = Image.open(source).convert("RGB")
if method == "fastoctree":
    picture.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG).save(out)
elif method == "mediancut":
    picture.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.FLOYDSTEINBERG).save(out)
else:  # the median-cut palette, applied with Floyd-Steinberg
    palette = picture.quantize(256, method=Image.Quantize.MEDIANCUT)
    picture.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG).save(out)
PY

# best_time COMMAND...: runs it RUNS times; prints "wall cpu" of the fastest.
best_time() {
  local best_wall="" best_cpu="" wall user sys cpu
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -o time.txt -f "%e %U %S" "$@" >/dev/null 2>&1
    read -r wall user sys <time.txt
    cpu="$(echo "$user + $sys" | bc)"
    if [[ -z "$best_wall" ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall; fi
    if [[ -z "$best_cpu" ]] || (($(echo "$cpu < $best_cpu" | bc))); then best_cpu=$cpu; fi
  done
  echo "$best_wall $best_cpu"
}

psnr() { "$compare" -metric PSNR "$1" "$2" null: 2>&1 || true; }

echo "| photo | converter | PSNR dB | blurred PSNR dB | GIF bytes | wall s | CPU s |"
echo "|---|---|---|---|---|---|---|"
for photo in "${photos[@]}"; do
  stem="${photo%.*}"
  size="$(identify -format '%wx%h' "$photo")"
  "$convert" "$photo" -gaussian-blur 0x1 ref_blur.png
  declare -a names=() outs=() commands=()
  add() { names+=("$1"); outs+=("$2"); commands+=("$3"); }
  add "gifconv (defaults: cube, no dither)" "$stem.gif" "$gifconv $photo -F"
  add "gifconv --palette=optimized --dither=floyd-steinberg" "$stem.gif" \
      "$gifconv --palette=optimized --dither=floyd-steinberg $photo -F"
  add "gifconv --palette=optimized" "$stem.gif" "$gifconv --palette=optimized $photo -F"
  if [[ -n "${BASELINE:-}" ]]; then
    add "baseline gifconv --palette=optimized --dither=floyd-steinberg" "$stem.gif" \
        "$(realpath "$BASELINE") --palette=optimized --dither=floyd-steinberg $photo -F"
  fi
  add "convert -dither FloydSteinberg -colors 256" im_fs.gif \
      "$convert $photo -dither FloydSteinberg -colors 256 im_fs.gif"
  add "convert -colors 256 -dither FloydSteinberg" im_issue.gif \
      "$convert $photo -colors 256 -dither FloydSteinberg im_issue.gif"
  add "Pillow quantize FASTOCTREE" pil_octree.png "$py pillow_quantize.py $photo fastoctree pil_octree.png"
  add "Pillow quantize MEDIANCUT" pil_median.png "$py pillow_quantize.py $photo mediancut pil_median.png"
  add "Pillow MEDIANCUT palette + Floyd-Steinberg" pil_median_fs.png \
      "$py pillow_quantize.py $photo mediancut-fs pil_median_fs.png"
  for ((k = 0; k < ${#names[@]}; k++)); do
    # shellcheck disable=SC2086
    read -r wall cpu <<<"$(best_time ${commands[k]})"
    out="${outs[k]}"
    "$convert" "$out" -gaussian-blur 0x1 out_blur.png
    bytes="$(stat -c %s "$out")"
    [[ "$out" == *.png ]] && bytes="$("$convert" "$out" gif:- | wc -c)"
    printf '| %s %s | %s | %.2f | %.2f | %s | %.2f | %.2f |\n' "$photo" "$size" "${names[k]}" \
      "$(psnr "$photo" "$out")" "$(psnr ref_blur.png out_blur.png)" "$bytes" "$wall" "$cpu"
  done
  unset names outs commands
done
echo
echo "(Best of $runs runs each; the machine's load is shared, so compare rows of one run.)"
