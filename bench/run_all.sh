#!/usr/bin/env bash
# Every speed and memory figure of the converter in one run, each as a ratio
# against a peer measured in the same run:
#   1. LZW decoding against Wuffs and giflib, encoding against giflib
#      (build/release/bench/lzw_bench, medians of REPS repetitions);
#   2. whole processes, GIF to BMP at 4000 x 3000 and 1000 x 750, against
#      giflib's gif2rgb, ImageMagick's convert and Pillow: CPU time and peak
#      resident memory;
#   3. start-up: a 1 x 1 GIF to BMP, CPU time per run;
#   4. peak memory against the picture's own bytes (GIF to BMP, and a 24-bit
#      BMP to GIF);
#   5. batches against mogrify (bench/batch_bench.sh when it is there,
#      otherwise 500 tiles of 256 x 256 measured here);
#   6. the compositor: every frame of the corpus animations against
#      ImageMagick's coalesce and Pillow (bench/compose_bench.sh);
#   7. animations: --optimize against gifsicle -O3, --animate against ffmpeg
#      and ImageMagick (bench/animation_bench.sh).
#
#   bench/run_all.sh
#
# Installs what is missing (as root), configures and builds the release
# preset. A missing peer is skipped with a message. GIFCONV_PEERS_DIR points
# at the peers folder when it is not ../shared/peers; RUNS (10) sets the
# process runs per figure (STARTUP_RUNS, 100, those of each start-up round:
# a run of 2 ms moves by a tenth from one to the next), REPS (3) the
# benchmark repetitions. The machine
# may be shared with other work: CPU times and ratios from side-by-side runs
# hold up better than wall times, so those are what is printed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# The picture makers import bench/synthetic_photo.py from here.
export GIFCONV_BENCH_DIR="$root/bench"
cd "$root"
runs="${RUNS:-10}"
startup_runs="${STARTUP_RUNS:-100}"
reps="${REPS:-3}"

# shellcheck source=../scripts/setup.sh
source scripts/setup.sh
gifconv_setup release "${GIFCONV_BUILD_PACKAGES[@]}" "${GIFCONV_TEST_PACKAGES[@]}" \
  "${GIFCONV_BENCH_PACKAGES[@]}"
cmake --preset release ${GIFCONV_PEERS_DIR:+-DGIFCONV_PEERS_DIR="$GIFCONV_PEERS_DIR"} >/dev/null
cmake --build --preset release --target gifconv lzw_bench compose_bench >/dev/null
gifconv="$root/build/release/frontend/gifconv"
python=/usr/bin/python3
convert=/usr/bin/convert
have() { [[ -x "$1" ]] || command -v "$1" >/dev/null 2>&1; }
# The one-minute load average now, printed beside each figure: the machine
# may be shared, and a figure measured under load says so.
load() { printf 'load %s' "$(cut -d' ' -f1 /proc/loadavg)"; }

echo "gifconv benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# --- 1. LZW ------------------------------------------------------------------
echo
echo "== LZW, 4000 x 3000 frames (MP/s, median of $reps; ratio = ours / peer)"
build/release/bench/lzw_bench --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out_format=json --benchmark_out=/dev/null 2>/dev/null >"${TMPDIR:-/tmp}/lzw_bench.$$.json"
"$python" - "${TMPDIR:-/tmp}/lzw_bench.$$.json" <<'EOF'
import json, sys
rate, skipped = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b.get("run_name", b["name"])
    if b.get("error_occurred"):
        skipped[name.split("/")[0]] = b.get("error_message", "")
    elif b.get("aggregate_name") == "median":
        rate[name] = b["MP/s"]
kinds = {0: "photo", 1: "flat", 2: "interlaced", 3: "cube", 4: "screenshot"}
def show(work, ours, peer, kind, goal):
    a, b = rate.get(f"{ours}/{kind}"), rate.get(f"{peer}/{kind}")
    if a is None or b is None:
        why = skipped.get(peer, "not measured")
        print(f"  {work:<8} {kinds[kind]:<11} ours {a or 0:8.0f}   {peer[3:]:<14} skipped: {why}")
        return
    mark = "" if goal is None else ("  goal >= %.1fx: %s" % (goal, "met" if a / b >= goal else "NOT met"))
    print(f"  {work:<8} {kinds[kind]:<11} ours {a:8.0f}   {peer[3:]:<14} {b:8.0f}   {a / b:5.2f}x{mark}")
for kind, goal in ((0, 1.1), (1, 1.5), (2, 1.0), (4, None)):
    show("decode", "BM_DecodeOurs", "BM_DecodeWuffs", kind, goal)
    show("decode", "BM_DecodeOurs", "BM_DecodeGiflib", kind, None)
# The public load (a whole file, the frame allocated by the load) against the same peers.
for kind, goal in ((0, 1.2), (1, 1.2), (2, 1.2), (4, None)):
    show("load", "BM_LoadOurs", "BM_DecodeWuffs", kind, goal)
    show("load", "BM_LoadOurs", "BM_DecodeOurs", kind, 0.9)
for kind, goal in ((0, 2.0), (1, 1.5), (3, 1.5), (4, None)):
    show("encode", "BM_EncodeLzwOurs", "BM_EncodeGiflib", kind, goal)
EOF
echo "  ($(load) at the end; the repetitions of ours and the peers' alternate)"
rm -f "${TMPDIR:-/tmp}/lzw_bench.$$.json"

# --- pictures ------------------------------------------------------------------
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "no Pillow for $python: the process figures need it to make their pictures"
  exit 0
fi
# A photo-like picture (gradients, soft shapes, grain) reduced to 256
# colours with error diffusion, as a camera picture saved as GIF would be;
# the same at 1000 x 750; a 1 x 1 GIF; the 24-bit photo as BMP.
"$python" - <<'EOF'
import os, sys
sys.path.insert(0, os.environ["GIFCONV_BENCH_DIR"])
from synthetic_photo import synthetic_photo
from PIL import Image
W, H = 4000, 3000
picture = synthetic_photo(W, H, seed=7, discs=60, radii=(5, 60), blur=6, noise=0.12)
picture.save("photo.bmp")
picture.save("photo.jpg", quality=90)
picture.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save("big.gif")
picture.resize((1000, 750), Image.BICUBIC).quantize(
    256, dither=Image.Dither.FLOYDSTEINBERG).save("mid.gif")
Image.new("P", (1, 1)).save("tiny.gif")
EOF

# Mean CPU seconds (user + system) of N runs of a command and the largest
# peak RSS (KiB) of three; prints "cpu rss". perf stat counts CPU time
# finely enough for start-up; without perf, /usr/bin/time's 10 ms steps.
measure() {
  local n=$1
  shift
  local cpu
  : >times.txt
  for _ in 1 2 3; do
    /usr/bin/time -q -a -o times.txt -f '%U %S %M' "$@" >/dev/null 2>&1 || true
  done
  if have perf && perf stat -x, -e task-clock true >/dev/null 2>&1; then
    cpu=$(perf stat -r "$n" -x, -e task-clock -- "$@" 2>&1 >/dev/null |
      awk -F, '/task-clock/ {printf "%.6f", $1 / 1000}' || true)
  else
    for _ in $(seq "$n"); do
      /usr/bin/time -q -a -o times.txt -f '%U %S %M' "$@" >/dev/null 2>&1 || true
    done
    cpu=$(awk 'NR > 3 {cpu += $1 + $2} END {printf "%.6f", cpu / (NR - 3)}' times.txt)
  fi
  awk -v cpu="$cpu" '{if ($3 > rss) rss = $3} END {printf "%s %d\n", cpu, rss}' times.txt
}

# --- 2. whole processes ---------------------------------------------------------
echo
echo "== GIF to BMP, whole process (mean CPU of $runs runs; ratio = peer / gifconv, above 1: gifconv faster)"
for size in big mid; do
  label=$([[ $size == big ]] && echo "4000 x 3000" || echo "1000 x 750")
  read -r ours ours_rss < <(measure "$runs" "$gifconv" $size.gif -BMP -F)
  printf '  %-11s gifconv          %7.1f ms  %7.1f MB   %s\n' "$label" "$(echo "$ours * 1000" | bc -l)" \
    "$(echo "$ours_rss / 1024" | bc -l)" "$(load)"
  peer() {
    local name=$1
    shift
    read -r cpu rss < <(measure "$runs" "$@")
    printf '  %-11s %-16s %7.1f ms  %7.1f MB   %5.2fx CPU, %5.2fx memory   %s\n' "$label" "$name" \
      "$(echo "$cpu * 1000" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "$cpu / $ours" | bc -l)" "$(echo "$rss / $ours_rss" | bc -l)" "$(load)"
  }
  if have gif2rgb; then peer gif2rgb gif2rgb -1 -o x.rgb $size.gif; else echo "  gif2rgb: not installed, skipped"; fi
  if have "$convert"; then peer "ImageMagick" "$convert" $size.gif im.bmp; else echo "  ImageMagick: not installed, skipped"; fi
  peer Pillow "$python" -c "from PIL import Image; Image.open('$size.gif').save('pil.bmp')"
done

# --- 3. start-up ----------------------------------------------------------------
echo
# Each run writes a new output (the one before is removed between runs, out
# of the measured time), as gif2rgb does: a replacement is synced to the
# device (see the README), which is the disk's cost, not the start's.
startdir=$(mktemp -d -p .)
cp tiny.gif "$startdir/"
echo "== Start-up: a 1 x 1 GIF to BMP (mean CPU of $((startup_runs * 5)) runs, five rounds alternating)"
startup() {  # the mean CPU seconds of N runs of a command, each into a fresh output
  local n=$1
  shift
  if have perf && perf stat -x, -e task-clock true >/dev/null 2>&1; then
    perf stat -r "$n" -x, -e task-clock --pre 'rm -f tiny.bmp x.rgb' -- "$@" 2>&1 >/dev/null |
      awk -F, '/task-clock/ {printf "%.6f", $1 / 1000}'
  else
    : >start.txt
    for _ in $(seq "$n"); do
      rm -f tiny.bmp x.rgb
      /usr/bin/time -q -a -o start.txt -f '%U %S' "$@" >/dev/null 2>&1 || true
    done
    awk '{cpu += $1 + $2} END {printf "%.6f", cpu / NR}' start.txt
  fi
}
ours=0
theirs=0
for _ in 1 2 3 4 5; do
  o=$(cd "$startdir" && startup "$startup_runs" "$gifconv" tiny.gif -BMP)
  ours=$(echo "$ours + $o / 5" | bc -l)
  if have gif2rgb; then
    t=$(cd "$startdir" && startup "$startup_runs" gif2rgb -1 -o x.rgb tiny.gif)
    theirs=$(echo "$theirs + $t / 5" | bc -l)
  fi
done
libs=$(ldd "$gifconv" 2>/dev/null | grep -c "\.so" || true)
printf '  gifconv  %6.2f ms, %d shared libraries   %s\n' "$(echo "$ours * 1000" | bc -l)" "$libs" "$(load)"
if have gif2rgb; then
  printf '  gif2rgb  %6.2f ms, %d shared libraries   %s\n' "$(echo "$theirs * 1000" | bc -l)" \
    "$(ldd "$(command -v gif2rgb)" 2>/dev/null | grep -c "\.so" || true)" "$(load)"
  printf '  gif2rgb / gifconv CPU: %.2fx (goal >= 1: %s)\n' "$(echo "$theirs / $ours" | bc -l)" \
    "$(echo "$theirs >= $ours" | bc -l | sed 's/1/met/;s/0/NOT met/')"
fi
rm -rf "$startdir"

# --- 4. peak memory against the picture ---------------------------------------
echo
echo "== Peak memory (largest RSS of 3 runs; goal: at most 1.3x the picture's bytes plus the start,"
echo "   which is the RSS of a 1 x 1 GIF to BMP)"
read -r _ bare < <(measure 3 "$gifconv" tiny.gif -BMP -F)
read -r _ to_bmp < <(measure 3 "$gifconv" big.gif -BMP -F)
read -r _ to_gif < <(measure 3 "$gifconv" photo.bmp -F)
read -r _ jpg_to_gif < <(measure 3 "$gifconv" photo.jpg -F)
"$python" - "$bare" "$to_bmp" "$to_gif" "$jpg_to_gif" "$(cut -d' ' -f1 /proc/loadavg)" <<'EOF'
import sys
bare, to_bmp, to_gif, jpg_to_gif = (int(v) / 1024 for v in sys.argv[1:5])
for what, rss, picture in (("x.gif -BMP (12 MB of indices)", to_bmp, 12.0),
                           ("x.bmp to GIF (36 MB of pixels)", to_gif, 36.0),
                           ("x.jpg to GIF (36 MB of pixels)", jpg_to_gif, 36.0)):
    ratio = (rss - bare) / picture
    print(f"  {what:<31} {rss:6.1f} MB = start {bare:4.1f} MB + {ratio:4.2f}x the picture"
          f"  ({'met' if ratio <= 1.3 else 'NOT met'})  load {sys.argv[5]}")
EOF

# --- 5. batches -----------------------------------------------------------------
echo
echo "== Batches"
if [[ -x "$root/bench/batch_bench.sh" ]]; then
  "$root/bench/batch_bench.sh" "$gifconv"
  echo
  echo "== Kill test: 30 SIGKILLs during a rerun with -F on a disk-backed folder"
  (cd "$root/build" && "$python" "$root/bench/kill_test.py" "$gifconv" --kills 30) || true
elif ! have mogrify; then
  echo "  mogrify: not installed, skipped"
else
  mkdir tiles && cd tiles
  "$python" - <<'EOF'
from PIL import Image
big = Image.open("../big.gif")
for i in range(500):
    x, y = (i * 256) % 3744, (i * 256) // 3744 * 256 % 2744
    big.crop((x, y, x + 256, y + 256)).save(f"t{i:03}.gif")
EOF
  read -r ours _ < <(measure 3 "$gifconv" '*.gif' -BMP -F)
  read -r theirs _ < <(measure 3 mogrify -format bmp ./*.gif)
  printf '  500 tiles of 256 x 256: gifconv %.2f s CPU, mogrify %.2f s CPU: %.2fx\n' \
    "$ours" "$theirs" "$(echo "$theirs / $ours" | bc -l)"
fi

# --- 6. compositor ----------------------------------------------------------------
echo
"$root/bench/compose_bench.sh" "${GIFCONV_CORPUS_DIR:-$root/../shared/corpus}"

# --- 7. animations ----------------------------------------------------------------
echo
GIFCONV_CORPUS="${GIFCONV_CORPUS_DIR:-$root/../shared/corpus}" "$root/bench/animation_bench.sh" "$gifconv"
