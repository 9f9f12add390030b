#!/usr/bin/env bash
# GIF to BMP and JPEG on a 4000 x 3000 photo-like GIF: gifconv against
# ImageMagick's convert doing the same conversions, and giflib's gif2rgb (a
# decode to raw RGB) for the BMP case. Run by hand on a release build:
#
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   ninja -C build/release gifconv
#   bench/convert_bench.sh [path/to/gifconv]
#
# Needs /usr/bin/python3 with Pillow (to make the picture), ImageMagick,
# giflib-tools, and hyperfine if it is installed (else a loop of
# /usr/bin/time, also with NO_HYPERFINE=1). Prints each tool's mean time and
# the ratios. RUNS sets the number of runs (10).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-10}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
# The packaged ImageMagick binary, so that nothing else named convert on PATH
# is timed in its place.
convert=/usr/bin/convert
[[ -x "$convert" ]] || convert="$(command -v convert)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photo-like picture: smooth light and colour gradients, soft shapes and
# fine grain, reduced to 256 colours with dithering, as a camera picture
# saved as GIF would be.
/usr/bin/python3 - <<'EOF'
import random
from PIL import Image, ImageDraw, ImageFilter

W, H = 4000, 3000
random.seed(7)
small = Image.new("RGB", (W // 8, H // 8))
px = small.load()
for y in range(H // 8):
    for x in range(W // 8):
        px[x, y] = (int(120 + 100 * x / (W / 8)) % 256,
                    int(60 + 150 * y / (H / 8)) % 256,
                    int(200 - 120 * (x + y) / ((W + H) / 8)) % 256)
draw = ImageDraw.Draw(small)
for _ in range(60):
    x, y, r = random.randrange(W // 8), random.randrange(H // 8), random.randrange(5, 60)
    draw.ellipse((x - r, y - r, x + r, y + r),
                 fill=tuple(random.randrange(256) for _ in range(3)))
picture = small.filter(ImageFilter.GaussianBlur(6)).resize((W, H), Image.BICUBIC)
grain = Image.effect_noise((W, H), 24).convert("RGB")
picture = Image.blend(picture, grain, 0.12)
picture.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save("x.gif")
EOF
echo "picture: $(stat -c %s x.gif) bytes, 4000 x 3000"

names=("gifconv -BMP" "gifconv -JPG" "convert to BMP" "convert to JPG" "gif2rgb")
commands=(
  "$gifconv x.gif -BMP -F"
  "$gifconv x.gif -JPG -F"
  "$convert x.gif im.bmp"
  "$convert x.gif im.jpg"
  "gif2rgb -1 -o x.rgb x.gif"
)

# Each tool's mean wall time, and its processor time (user + system), which
# other load on the machine skews less; the loop of /usr/bin/time gives both.
means=()
cpus=()
if [[ -z "${NO_HYPERFINE:-}" ]] && command -v hyperfine >/dev/null; then
  args=()
  for i in "${!commands[@]}"; do args+=(-n "${names[$i]}" "${commands[$i]}"); done
  hyperfine -N --warmup 2 --runs "$runs" --export-json times.json "${args[@]}"
  mapfile -t means < <(/usr/bin/python3 -c '
import json
for r in json.load(open("times.json"))["results"]:
    print(r["mean"])')
  mapfile -t cpus < <(/usr/bin/python3 -c '
import json
for r in json.load(open("times.json"))["results"]:
    print(r["user"] + r["system"])')
else
  for i in "${!commands[@]}"; do
    total=0
    cpu=0
    for _ in $(seq "$runs"); do
      read -r t u s < <( { /usr/bin/time -f '%e %U %S' ${commands[$i]} >/dev/null; } 2>&1 | tail -1)
      total=$(echo "$total + $t" | bc -l)
      cpu=$(echo "$cpu + $u + $s" | bc -l)
    done
    means+=("$(echo "$total / $runs" | bc -l)")
    cpus+=("$(echo "$cpu / $runs" | bc -l)")
    printf '%-16s %.3f s (processor %.3f s)\n' "${names[$i]}" "${means[$i]}" "${cpus[$i]}"
  done
fi

/usr/bin/python3 - "${means[@]}" "${cpus[@]}" <<'EOF'
import sys
values = list(map(float, sys.argv[1:]))
for label, (bmp, jpg, im_bmp, im_jpg, gif2rgb) in (("wall time", values[0:5]),
                                                   ("processor time", values[5:10])):
    print()
    print(label + ":")
    print("  BMP:  gifconv %.1f ms, convert %.1f ms: %.1fx faster; gif2rgb %.1f ms: %.2fx"
          % (bmp * 1e3, im_bmp * 1e3, im_bmp / bmp, gif2rgb * 1e3, gif2rgb / bmp))
    print("  JPEG: gifconv %.1f ms, convert %.1f ms: %.1fx faster"
          % (jpg * 1e3, im_jpg * 1e3, im_jpg / jpg))
EOF

# The outputs themselves must agree with the picture.
/usr/bin/python3 - <<'EOF'
from PIL import Image
gif = Image.open("x.gif").convert("RGB")
bmp = Image.open("x.bmp")
assert bmp.size == gif.size and bmp.convert("RGB").tobytes() == gif.tobytes(), "BMP differs from GIF"
jpg = Image.open("x.jpg")
assert jpg.size == gif.size and jpg.mode == "RGB", "JPEG of the wrong size or mode"
print("outputs checked: the BMP matches the GIF pixel for pixel, the JPEG has its size")
EOF
