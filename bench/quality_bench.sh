#!/usr/bin/env bash
# Photo quality of the options path against pngquant, ImageMagick, ffmpeg
# (when installed) and Pillow: on a 4000 x 3000 photo and a few corpus
# photos, each converter reduces to 256 colours; the table gives PSNR
# against the source, PSNR after a slight blur of both sides (Gaussian, sigma
# 1: closer to what an eye sees of a dithered picture, whose noise plain PSNR
# punishes), SSIM (bench/image_metrics.py), the file size, and the best wall
# and CPU time of RUNS runs, all measured in this one run. Run by hand on a
# release build:
#
#   cmake --preset release && cmake --build --preset release --target gifconv
#   bench/quality_bench.sh [path/to/gifconv]
#
# Needs /usr/bin/python3 with Pillow and NumPy, ImageMagick 6 and pngquant
# (scripts/setup.sh's bench packages). RUNS sets the runs per command (3);
# CORPUS the corpus folder (../shared/corpus); BIG=0 leaves out the 4000 x
# 3000 photo; BASELINE=path/to/an/older/gifconv adds its
# --palette=optimized --dither=floyd-steinberg row, for a before and after
# measured in the same run.
#
# The 4000 x 3000 photo is a real one: the corpus's 3120 x 4208 camera
# picture gdk-pixbuf/issue70.jpg (a night street), turned a quarter and cut
# to 4000 x 3000 around its centre, nothing scaled. pngquant reads PNG only,
# so it is given each photo as a PNG made beforehand: its times leave out
# the JPEG decoding that every other row's include.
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
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-3}"
corpus="${CORPUS:-$root/../shared/corpus}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
convert=/usr/bin/convert
[[ -x "$convert" ]] || convert="$(command -v convert)"
py=/usr/bin/python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

photos=()
if [[ "${BIG:-1}" != 0 && -f "$corpus/jpeg/gdk-pixbuf/issue70.jpg" ]]; then
  "$convert" "$corpus/jpeg/gdk-pixbuf/issue70.jpg" -rotate 90 -gravity center \
    -crop 4000x3000+0+0 +repage -quality 95 photo4000.jpg
  photos+=(photo4000.jpg)
fi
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

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| photo | converter | PSNR dB | blurred PSNR dB | SSIM | GIF bytes | wall s | CPU s |"
echo "|---|---|---|---|---|---|---|---|"
for photo in "${photos[@]}"; do
  stem="${photo%.*}"
  size="$(identify -format '%wx%h' "$photo")"
  # The reference every row is measured against, and pngquant's input.
  "$convert" "$photo" "$stem.png"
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
  add "pngquant 256 (defaults)" pq.png "pngquant 256 --force --output pq.png $stem.png"
  add "pngquant 256 --nofs" pq_nofs.png "pngquant 256 --nofs --force --output pq_nofs.png $stem.png"
  if command -v ffmpeg >/dev/null; then
    add "ffmpeg palettegen + paletteuse=dither=floyd_steinberg" ff.gif \
        "ffmpeg -v error -y -i $photo -filter_complex split[a][b];[a]palettegen=max_colors=256[p];[b][p]paletteuse=dither=floyd_steinberg ff.gif"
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
    bytes="$(stat -c %s "$out")"
    [[ "$out" == *.png ]] && bytes="$("$convert" "$out" gif:- | wc -c)"
    read -r plain blurred ssim <<<"$("$py" "$root/bench/image_metrics.py" "$stem.png" "$out" 2>/dev/null)"
    printf '| %s %s | %s | %.2f | %.2f | %.4f | %s | %.2f | %.2f |\n' "$photo" "$size" "${names[k]}" \
      "$plain" "$blurred" "$ssim" "$bytes" "$wall" "$cpu"
  done
  unset names outs commands
done
echo
echo "(Best of $runs runs each; the machine's load is shared, so compare rows of one run.)"
