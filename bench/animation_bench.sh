#!/usr/bin/env bash
# Animations against their peers, in one run:
#   1. --optimize on the corpus animations (the GIFs of more than one frame
#      that gifsicle reads) against gifsicle -O3: total bytes and CPU time,
#      one process per file for both;
#   2. --animate on 100 pictures, a 320 x 240 window moving over a synthetic
#      photo, against ffmpeg (palettegen, then paletteuse) and ImageMagick
#      (convert -delay 10 -loop 0): file size, mean SSIM of the luma of
#      every frame against its picture (8 x 8 blocks; Pillow and numpy), PSNR
#      of red, green and blue after a slight blur (every tenth frame,
#      bench/image_metrics.py), CPU time.
#
#   bench/animation_bench.sh [gifconv]
#
# OPTIMIZE=0 leaves out the first part. The machine's load average is
# printed first: the CPU times of one run compare with each other, not with
# another run's. A missing peer is skipped with a message. Not run by CI.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
gifconv="${1:-$root/build/release/frontend/gifconv}"
corpus="${GIFCONV_CORPUS:-$root/../shared/corpus}"
python=/usr/bin/python3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# CPU seconds (user + system) of a command and its children.
cpu() {
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.3f", $1 + $2}' "$work/time"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== --optimize on the corpus animations =="
if [[ "${OPTIMIZE:-1}" == 0 ]]; then
  echo "skipped (OPTIMIZE=0)"
elif ! command -v gifsicle >/dev/null; then
  echo "gifsicle missing: skipped"
else
  list="$work/animations"
  : >"$list"
  while IFS= read -r -d '' file; do
    # Read cleanly: no error or warning from gifsicle.
    frames=$(gifsicle --info "$file" 2>"$work/err" | awk 'NR==1 {print $(NF-1)}') || continue
    [[ -s "$work/err" ]] && continue
    [[ "$frames" =~ ^[0-9]+$ && "$frames" -gt 1 ]] && echo "$file" >>"$list"
  done < <(find "$corpus/gif" -name '*.gif' -print0 | sort -z)
  count=$(wc -l <"$list")
  mkdir -p "$work/o" "$work/s"
  cat >"$work/run_gifsicle.sh" <<SH
i=0; while IFS= read -r f; do i=\$((i+1)); gifsicle -O3 "\$f" -o "$work/s/\$i.gif" 2>/dev/null || cp "\$f" "$work/s/\$i.gif"; done <"$list"
SH
  cat >"$work/run_gifconv.sh" <<SH
cd "$work/o"; i=0; while IFS= read -r f; do i=\$((i+1)); mkdir -p \$i; (cd \$i && "$gifconv" --optimize "\$f" >/dev/null); done <"$list"
SH
  gifsicle_cpu=$(cpu bash "$work/run_gifsicle.sh")
  gifconv_cpu=$(cpu bash "$work/run_gifconv.sh")
  input=$(xargs -d '\n' cat <"$list" | wc -c)
  gifsicle_bytes=$(cat "$work"/s/*.gif | wc -c)
  gifconv_bytes=$(cat "$work"/o/*/*.gif | wc -c)
  larger=0
  i=0
  while IFS= read -r f; do
    i=$((i + 1))
    [[ $(stat -c %s "$work/s/$i.gif") -gt $(stat -c %s "$f") ]] && larger=$((larger + 1))
  done <"$list"
  printf "%d animations, %d bytes\n" "$count" "$input"
  printf "%-16s %10s %8s %8s\n" tool bytes ratio "CPU s"
  printf "%-16s %10d %8.3f %8s\n" "gifsicle -O3" "$gifsicle_bytes" \
    "$(echo "$gifsicle_bytes / $input" | bc -l)" "$gifsicle_cpu"
  printf "%-16s %10d %8.3f %8s\n" "gifconv" "$gifconv_bytes" \
    "$(echo "$gifconv_bytes / $input" | bc -l)" "$gifconv_cpu"
  echo "gifsicle outputs larger than their input: $larger"
fi

echo
echo "== --animate: 100 pictures of 320 x 240 =="
mkdir -p "$work/frames"
GIFCONV_BENCH_DIR="$root/bench" "$python" - "$work/frames" <<'PY'
import sys
sys.path.insert(0, __import__("os").environ["GIFCONV_BENCH_DIR"])
from synthetic_photo import synthetic_photo
photo = synthetic_photo(720, 480)
for i in range(100):
    photo.crop((4 * i, i, 4 * i + 320, i + 240)).save(f"{sys.argv[1]}/frame{i:03d}.bmp")
PY
ssim() {
  GIFCONV_BENCH_DIR="$root/bench" "$python" - "$work/frames" "$1" <<'PY'
import sys
import numpy as np
from PIL import Image, ImageSequence
def ssim(a, b):
    # Mean SSIM of the luma over 8 x 8 blocks.
    a = a.astype(np.float64); b = b.astype(np.float64)
    h, w = (a.shape[0] // 8) * 8, (a.shape[1] // 8) * 8
    a = a[:h, :w].reshape(h // 8, 8, w // 8, 8); b = b[:h, :w].reshape(h // 8, 8, w // 8, 8)
    ma, mb = a.mean((1, 3)), b.mean((1, 3))
    va, vb = a.var((1, 3)), b.var((1, 3))
    cov = ((a - ma[:, None, :, None]) * (b - mb[:, None, :, None])).mean((1, 3))
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    return (((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma**2 + mb**2 + c1) * (va + vb + c2))).mean()
gif = Image.open(sys.argv[2])
scores = []
for i, frame in enumerate(ImageSequence.Iterator(gif)):
    src = Image.open(f"{sys.argv[1]}/frame{i:03d}.bmp").convert("L")
    scores.append(ssim(np.asarray(src), np.asarray(frame.convert("RGB").convert("L"))))
# PSNR of red, green and blue after a slight blur of both sides, every
# tenth frame (bench/image_metrics.py).
sys.path.insert(0, __import__("os").environ["GIFCONV_BENCH_DIR"])
from image_metrics import blur, gaussian_kernel, psnr
kernel = gaussian_kernel(1.0)
blurred = []
for i, frame in enumerate(ImageSequence.Iterator(Image.open(sys.argv[2]))):
    if i % 10:
        continue
    a = np.asarray(Image.open(f"{sys.argv[1]}/frame{i:03d}.bmp").convert("RGB"), dtype=np.float32)
    b = np.asarray(frame.convert("RGB"), dtype=np.float32)
    blurred.append(psnr(np.stack([blur(a[..., c], kernel) for c in range(3)], -1),
                        np.stack([blur(b[..., c], kernel) for c in range(3)], -1)))
print(f"{len(scores)} {np.mean(scores):.4f} {np.mean(blurred):.2f}")
PY
}
printf "%-36s %9s %7s %7s %8s %7s\n" tool bytes frames SSIM "bl.PSNR" "CPU s"
row() {
  local name="$1" file="$2" time="$3"
  read -r frames score blurred < <(ssim "$file")
  printf "%-36s %9d %7s %7s %8s %7s\n" "$name" "$(stat -c %s "$file")" "$frames" "$score" \
    "$blurred" "$time"
}
cd "$work/frames"
t=$(cpu "$gifconv" --animate --palette=optimized --dither=floyd-steinberg \
  --output="$work/gifconv_fs.gif" 'frame*.bmp')
row "gifconv optimized, floyd-steinberg" "$work/gifconv_fs.gif" "$t"
t=$(cpu "$gifconv" --animate --palette=optimized --output="$work/gifconv.gif" 'frame*.bmp')
row "gifconv optimized, no dither" "$work/gifconv.gif" "$t"
for colors in 128 64; do
  t=$(cpu "$gifconv" --animate --palette=optimized --colors=$colors \
    --output="$work/gifconv_$colors.gif" 'frame*.bmp')
  row "gifconv optimized, --colors=$colors" "$work/gifconv_$colors.gif" "$t"
done
t=$(cpu "$gifconv" --animate --palette=optimized --frame-palettes \
  --output="$work/gifconv_frames.gif" 'frame*.bmp')
row "gifconv optimized, --frame-palettes" "$work/gifconv_frames.gif" "$t"
if command -v ffmpeg >/dev/null; then
  t=$(cpu bash -c "ffmpeg -v error -y -framerate 10 -i frame%03d.bmp -vf palettegen \
    '$work/palette.png' && ffmpeg -v error -y -framerate 10 -i frame%03d.bmp \
    -i '$work/palette.png' -lavfi paletteuse '$work/ffmpeg.gif'")
  row "ffmpeg palettegen/paletteuse" "$work/ffmpeg.gif" "$t"
else
  echo "ffmpeg missing: skipped"
fi
if [[ -x /usr/bin/convert ]]; then
  t=$(cpu /usr/bin/convert -delay 10 -loop 0 frame*.bmp "$work/magick.gif")
  row "ImageMagick convert" "$work/magick.gif" "$t"
else
  echo "ImageMagick missing: skipped"
fi
