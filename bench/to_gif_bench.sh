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
# The picture makers import bench/synthetic_photo.py from here.
export GIFCONV_BENCH_DIR="$root/bench"
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-5}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
convert=/usr/bin/convert
[[ -x "$convert" ]] || convert="$(command -v convert)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import os, sys
sys.path.insert(0, os.environ["GIFCONV_BENCH_DIR"])
from synthetic_photo import synthetic_photo
from PIL import Image
W, H = 4000, 3000
picture = synthetic_photo(W, H, seed=11, discs=60, radii=(5, 60), blur=6, noise=0.12)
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
