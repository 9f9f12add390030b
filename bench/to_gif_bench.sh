#!/usr/bin/env bash
# BMP and JPEG to GIF on a 4000 x 3000 photo: gifconv (default settings: the
# 216-colour cube, no dithering) against ImageMagick's convert doing the same
# reduction (-dither None -remap onto the cube). Run by hand on a release
# build:
#
#   cmake --preset release && cmake --build --preset release --target gifconv
#   bench/to_gif_bench.sh [path/to/gifconv]
#
# Needs /usr/bin/python3 with Pillow, ImageMagick and hyperfine. RUNS sets
# the number of runs (5).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-5}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
convert=/usr/bin/convert
[[ -x "$convert" ]] || convert="$(command -v convert)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import random
from PIL import Image, ImageDraw, ImageFilter
W, H = 4000, 3000
random.seed(11)
small = Image.new("RGB", (W // 8, H // 8))
px = small.load()
for y in range(H // 8):
    for x in range(W // 8):
        px[x, y] = (int(120 + 100 * x / (W / 8)) % 256, int(60 + 150 * y / (H / 8)) % 256,
                    int(200 - 120 * (x + y) / ((W + H) / 8)) % 256)
draw = ImageDraw.Draw(small)
for _ in range(60):
    x, y, r = random.randrange(W // 8), random.randrange(H // 8), random.randrange(5, 60)
    draw.ellipse((x - r, y - r, x + r, y + r), fill=tuple(random.randrange(256) for _ in range(3)))
picture = small.filter(ImageFilter.GaussianBlur(6)).resize((W, H), Image.BICUBIC)
picture = Image.blend(picture, Image.effect_noise((W, H), 24).convert("RGB"), 0.12)
picture.save("x.bmp")
picture.save("x.jpg", quality=90)
# The cube the reduction maps onto, for convert's -remap.
cube = Image.new("RGB", (216, 1))
cube.putdata([(51 * (i // 36), 51 * (i // 6 % 6), 51 * (i % 6)) for i in range(216)])
cube.save("cube.png")
PY

hyperfine -N --warmup 1 --runs "$runs" --export-json times.json \
  -n "gifconv x.bmp" "$gifconv x.bmp -F" \
  -n "gifconv x.jpg" "$gifconv x.jpg -F" \
  -n "convert x.bmp" "$convert x.bmp -dither None -remap cube.png im_bmp.gif" \
  -n "convert x.jpg" "$convert x.jpg -dither None -remap cube.png im_jpg.gif"

/usr/bin/python3 - <<'PY'
import json
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
for kind in ("bmp", "jpg"):
    ours, theirs = r["gifconv x." + kind], r["convert x." + kind]
    print("%s: gifconv %.0f ms, convert %.0f ms: %.1fx faster (processor time %.1fx)" % (
        kind.upper(), ours["mean"] * 1e3, theirs["mean"] * 1e3, theirs["mean"] / ours["mean"],
        (theirs["user"] + theirs["system"]) / (ours["user"] + ours["system"])))
PY
