#!/usr/bin/env bash
# Animations against their peers, in one run:
#   1. --optimize on the corpus animations (the GIFs of more than one frame
#      that gifsicle reads without a warning, copied to a temporary folder)
#      against gifsicle -O3: total bytes over the files both read, the count
#      of files each writes smaller, and the CPU time of the tools' own
#      processes, one per file for both;
#   2. --animate on 100 pictures, a 320 x 240 window moving 4 pixels right
#      and 1 down per picture, against ffmpeg (palettegen, then paletteuse)
#      and ImageMagick (convert -delay 10 -loop 0): file size, mean SSIM of
#      the luma of every frame against its picture (8 x 8 blocks; Pillow and
#      numpy), PSNR of red, green and blue after a slight blur (every tenth
#      frame, bench/image_metrics.py), CPU time. Two sequences: the window
#      over a synthetic photo (bench/synthetic_photo.py: soft gradients
#      under a grey grain that moves with the picture, a few thousand
#      colours a frame), and, when the corpus is there, over a real one
#      (jpeg/gdk-pixbuf/issue70.jpg turned a quarter left and resized to
#      720 x 540 with Lanczos: about 29 000 colours a frame).
#
#   bench/animation_bench.sh [gifconv]
#
# OPTIMIZE=0 leaves out the first part; ANIMATION_BENCH_PART=optimize runs
# it alone. The machine's load average is printed first: the CPU times of
# one run compare with each other, not with another run's. A missing peer is
# skipped with a message. Not run by CI.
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
elif [[ ! -d "$corpus/gif" ]]; then
  echo "no corpus at $corpus (set GIFCONV_CORPUS): skipped"
else
  # The animations are copied into the work folder: nothing is ever written
  # next to the corpus files.
  mkdir -p "$work/in" "$work/o" "$work/s"
  count=0
  while IFS= read -r -d '' file; do
    # Read cleanly: no error or warning from gifsicle.
    frames=$(gifsicle --info "$file" 2>"$work/err" | awk 'NR==1 {print $(NF-1)}') || continue
    [[ -s "$work/err" ]] && continue
    [[ "$frames" =~ ^[0-9]+$ && "$frames" -gt 1 ]] || continue
    count=$((count + 1))
    cp "$file" "$work/in/$count.gif"
    echo "${file#"$corpus/"}" >>"$work/names"
  done < <(find "$corpus/gif" -name '*.gif' -print0 | sort -z)
  # CPU of the tools' own processes (user + system), summed over the files.
  : >"$work/gifsicle.time"
  : >"$work/gifconv.time"
  for ((i = 1; i <= count; i++)); do
    /usr/bin/time -f "%U %S" -a -o "$work/gifsicle.time" \
      gifsicle -O3 "$work/in/$i.gif" -o "$work/s/$i.gif" >/dev/null 2>&1 || true
    (cd "$work/o" && /usr/bin/time -f "%U %S" -a -o "$work/gifconv.time" \
      "$gifconv" --optimize "$work/in/$i.gif" >/dev/null 2>&1) || true
  done
  sum() { awk '{t += $1 + $2} END {printf "%.2f", t}' "$1"; }
  # Files gifconv refuses to read (damaged ones gifsicle reads without a
  # warning) are left out of both totals; a failed gifsicle run counts as
  # its input.
  input=0 ours=0 theirs=0 capped=0 refused=0 wins=0 losses=0 ties=0 larger=0
  for ((i = 1; i <= count; i++)); do
    if [[ ! -f "$work/o/$i.gif" ]]; then
      refused=$((refused + 1))
      continue
    fi
    size=$(stat -c %s "$work/in/$i.gif")
    o=$(stat -c %s "$work/o/$i.gif")
    s=$size
    [[ -f "$work/s/$i.gif" ]] && s=$(stat -c %s "$work/s/$i.gif")
    [[ $s -gt $size ]] && larger=$((larger + 1))
    input=$((input + size)) ours=$((ours + o)) theirs=$((theirs + s))
    capped=$((capped + (s < size ? s : size)))
    [[ -n "${ANIMATION_BENCH_VERBOSE:-}" ]] && ((o > (s < size ? s : size))) &&
      echo "gifsicle smaller by $((o - (s < size ? s : size))) bytes: $(sed -n "${i}p" "$work/names")"
    if ((o < s)); then wins=$((wins + 1)); elif ((o > s)); then losses=$((losses + 1)); else ties=$((ties + 1)); fi
  done
  printf "%d animations, %d read by both: %d bytes (%d refused by gifconv)\n" \
    "$count" "$((count - refused))" "$input" "$refused"
  printf "%-16s %10s %8s %8s %6s\n" tool bytes ratio "CPU s" smaller
  printf "%-16s %10d %8.4f %8s %6d\n" "gifsicle -O3" "$theirs" \
    "$(echo "$theirs / $input" | bc -l)" "$(sum "$work/gifsicle.time")" "$losses"
  printf "%-16s %10d %8.4f %8s %6d\n" "gifconv" "$ours" \
    "$(echo "$ours / $input" | bc -l)" "$(sum "$work/gifconv.time")" "$wins"
  printf "%-16s %10d %8.4f\n" "gifsicle, capped" "$capped" "$(echo "$capped / $input" | bc -l)"
  echo "(capped: each gifsicle output larger than its input counted as the input)"
  echo "same size: $ties; gifsicle outputs larger than their input: $larger"
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

[[ "${ANIMATION_BENCH_PART:-}" == optimize ]] && exit 0

# The 100 pictures of one sequence, frame000.bmp to frame099.bmp, into
# $1: the window over the synthetic photo (720 x 480) when $2 is
# "synthetic", else over the photo file $2 turned a quarter left and
# resized to 720 x 540.
make_frames() {
  mkdir -p "$1"
  GIFCONV_BENCH_DIR="$root/bench" "$python" - "$1" "$2" <<'PY'
import sys
sys.path.insert(0, __import__("os").environ["GIFCONV_BENCH_DIR"])
from PIL import Image
from synthetic_photo import synthetic_photo
if sys.argv[2] == "synthetic":
    photo = synthetic_photo(720, 480)
else:
    photo = Image.open(sys.argv[2]).convert("RGB").rotate(90, expand=True)
    photo = photo.resize((720, 540), Image.LANCZOS)
for i in range(100):
    photo.crop((4 * i, i, 4 * i + 320, i + 240)).save(f"{sys.argv[1]}/frame{i:03d}.bmp")
PY
}
ssim() {
  GIFCONV_BENCH_DIR="$root/bench" "$python" - "$pictures" "$1" <<'PY'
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
row() {
  local name="$1" file="$2" time="$3"
  local frames score blurred
  read -r frames score blurred < <(ssim "$file")
  printf "%-36s %9d %7s %7s %8s %7s\n" "$name" "$(stat -c %s "$file")" "$frames" "$score" \
    "$blurred" "$time"
}
# gifconv's settings and the peers on the pictures in $pictures, the outputs
# into $out.
animate_rows() {
  printf "%-36s %9s %7s %7s %8s %7s\n" tool bytes frames SSIM "bl.PSNR" "CPU s"
  mkdir -p "$out"
  cd "$pictures"
  t=$(cpu "$gifconv" --animate --palette=optimized --dither=floyd-steinberg \
    --output="$out/gifconv_fs.gif" 'frame*.bmp')
  row "gifconv optimized, floyd-steinberg" "$out/gifconv_fs.gif" "$t"
  t=$(cpu "$gifconv" --animate --palette=optimized --output="$out/gifconv.gif" 'frame*.bmp')
  row "gifconv optimized, no dither" "$out/gifconv.gif" "$t"
  for colors in 128 64; do
    t=$(cpu "$gifconv" --animate --palette=optimized --colors=$colors \
      --output="$out/gifconv_$colors.gif" 'frame*.bmp')
    row "gifconv optimized, --colors=$colors" "$out/gifconv_$colors.gif" "$t"
  done
  t=$(cpu "$gifconv" --animate --palette=optimized --frame-palettes \
    --output="$out/gifconv_frames.gif" 'frame*.bmp')
  row "gifconv optimized, --frame-palettes" "$out/gifconv_frames.gif" "$t"
  if command -v ffmpeg >/dev/null; then
    t=$(cpu bash -c "ffmpeg -v error -y -framerate 10 -i frame%03d.bmp -vf palettegen \
      '$out/palette.png' && ffmpeg -v error -y -framerate 10 -i frame%03d.bmp \
      -i '$out/palette.png' -lavfi paletteuse '$out/ffmpeg.gif'")
    row "ffmpeg palettegen/paletteuse" "$out/ffmpeg.gif" "$t"
  else
    echo "ffmpeg missing: skipped"
  fi
  if [[ -x /usr/bin/convert ]]; then
    t=$(cpu /usr/bin/convert -delay 10 -loop 0 frame*.bmp "$out/magick.gif")
    row "ImageMagick convert" "$out/magick.gif" "$t"
  else
    echo "ImageMagick missing: skipped"
  fi
  cd "$root"
}

echo
echo "== --animate: 100 pictures of 320 x 240, synthetic photo =="
pictures="$work/frames" out="$work/synthetic"
make_frames "$pictures" synthetic
animate_rows

echo
echo "== --animate: 100 pictures of 320 x 240, real photo =="
photo="$corpus/jpeg/gdk-pixbuf/issue70.jpg"
if [[ -f "$photo" ]]; then
  # Read from the corpus, written only into the work folder.
  pictures="$work/real_frames" out="$work/real"
  make_frames "$pictures" "$photo"
  animate_rows
else
  echo "no corpus photo at $photo (set GIFCONV_CORPUS): skipped"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
