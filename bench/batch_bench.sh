#!/usr/bin/env bash
# Wildcard batches. First 500 photo-like GIF tiles of 256 x 256 to BMP
# (`gifconv '*.gif' -BMP`), twice: into an empty folder (fresh outputs), and
# again over the outputs of an earlier run with -F (a batch run again, where
# every output replaces a file and so has to reach the disk before it takes
# the old one's name). Each time ImageMagick's mogrify on one core, gifconv
# on one core (taskset -c 0, so it runs one file at a time) and gifconv on
# every core. Then the corpus GIFs to BMP on the disk-backed folder against
# the same run in /dev/shm, where writing costs no device time: the wall
# time on disk should stay near the CPU time.
#
#   cmake --preset release && cmake --build --preset release --target gifconv
#   bench/batch_bench.sh [path/to/gifconv]
#
# Prints the median wall and CPU (user + system) seconds of RUNS runs (9:
# a host that slows a processor for a few seconds moves fewer medians)
# for each, the tools alternating run by run, the ratios, and beside each
# figure the median one-minute load average over its runs (the machine may
# be shared: compare the ratios, which come from runs made side by side),
# and before and after each batch the time of one fixed loop on each
# processor (a host that slows one of them shows there).
# TILES sets the number of tiles (500), WORK_DIR where the work directory
# goes (the build folder: a disk, not a memory file system, which would hide
# the cost of reaching the disk), CORPUS the GIF corpus folder
# (../shared/corpus/gif). Needs /usr/bin/python3 with Pillow to make the
# tiles; a missing mogrify or corpus is skipped with a message.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# The picture makers import bench/synthetic_photo.py from here.
export GIFCONV_BENCH_DIR="$root/bench"
gifconv="$(realpath "${1:-$root/build/release/frontend/gifconv}")"
runs="${RUNS:-9}"
tiles="${TILES:-500}"
corpus="${CORPUS:-$root/../shared/corpus/gif}"
[[ -x "$gifconv" ]] || { echo "no gifconv at $gifconv (build the release first)"; exit 1; }
mogrify="$(command -v mogrify || true)"

mkdir -p "${WORK_DIR:-$root/build}"
work="$(mktemp -d "${WORK_DIR:-$root/build}/gifconv-batch.XXXXXX")"
fstype="$(stat -f -c %T "$work")"
shm=""
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT

/usr/bin/python3 - "$work/tiles" "$tiles" <<'EOF'
import os, sys
from PIL import Image
sys.path.insert(0, os.environ["GIFCONV_BENCH_DIR"])
from synthetic_photo import synthetic_photo

out, count = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
W = H = 2048
picture = synthetic_photo(W, H, seed=11, discs=80, radii=(3, 30), blur=4, noise=0.10)
for i in range(count):
    x, y = (i * 37) % (W - 256), (i * 53) % (H - 256)
    tile = picture.crop((x, y, x + 256, y + 256))
    tile.quantize(256, dither=Image.Dither.FLOYDSTEINBERG).save(f"{out}/tile{i:03d}.gif")
EOF
echo "$tiles tiles of 256 x 256: $(du -sh "$work/tiles" | cut -f1); $(nproc) processors;" \
  "work folder on $fstype; load $(cut -d' ' -f1-3 /proc/loadavg)"
[[ $fstype == tmpfs ]] && echo "  (a memory file system: the disk's costs do not show; set WORK_DIR)"

# Runs a command in folder $1 and appends "wall cpu load" (seconds, to the
# microsecond: /usr/bin/time's 10 ms steps are too coarse for runs of a
# tenth of a second; the one-minute load average as the run starts) to file
# $2. The folder is made empty first, or, with KEEP=1, left with the outputs
# of the run before (the command then replaces them). A run that an error
# stops still counts.
measure() {
  local dir="$1" log="$2"
  shift 2
  if [[ "${KEEP:-0}" != 1 || ! -d "$dir" ]]; then
    rm -rf "$dir"
    mkdir "$dir"
  fi
  (cd "$dir" && /usr/bin/python3 -c '
import os, subprocess, sys, time
load = open("/proc/loadavg").read().split()[0]
start = time.perf_counter()
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
wall = time.perf_counter() - start
print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {load}")
' "$@") >>"$log"
}

median() {  # column $2 of file $1
  sort -g -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

report() {  # name, log
  printf "  %-28s wall %7.4f s   cpu %7.4f s   load %5.2f\n" "$1" "$(median "$2" 1)" \
    "$(median "$2" 2)" "$(median "$2" 3)"
}

ratio() {  # text, log of the slower, log of the faster, column
  awk -v a="$(median "$2" "$4")" -v b="$(median "$3" "$4")" -v t="$1" \
    -v la="$(median "$2" 3)" -v lb="$(median "$3" 3)" \
    'BEGIN { printf "  %-52s %5.2fx   load %5.2f / %5.2f\n", t, (b > 0 ? a / b : 0), la, lb }'
}

# The same fixed loop on each processor in turn, in milliseconds: on a
# virtual machine the host may run one processor at a fraction of the
# other's speed for a while, which caps what a second core can add (a
# second core at half speed adds at most half).
processor_speeds() {
  local line="  processor speed (a fixed loop, ms):" cpu
  for ((cpu = 0; cpu < $(nproc); cpu++)); do
    line+=" cpu$cpu $(taskset -c "$cpu" /usr/bin/python3 -c '
import time
start = time.perf_counter()
total = 0
for i in range(2_000_000):
    total += i
print(f"{(time.perf_counter() - start) * 1000:.0f}")
')"
  done
  echo "$line"
}

# $1: "fresh" (every run into an empty folder) or "rerun" (over the outputs
# of the run before, with -F; one untimed run of each tool fills the folder).
batch() {
  local kind="$1" keep=0 force=()
  if [[ $kind == rerun ]]; then
    keep=1
    force=(-F)
    echo "== 500-tile batch run again over its outputs, GIF to BMP with -F (median of $runs runs)"
  else
    echo "== 500-tile batch into an empty folder, GIF to BMP (median of $runs runs)"
  fi
  local logs="$work/$kind"
  mkdir -p "$logs"
  processor_speeds
  for ((run = keep ? -1 : 0; run < runs; run++)); do
    local suffix=""
    [[ $run -lt 0 ]] && suffix=".warm"
    if [[ -n "$mogrify" ]]; then
      KEEP=$keep measure "$work/out-mogrify" "$logs/mogrify.log$suffix" \
        taskset -c 0 "$mogrify" -path "$work/out-mogrify" -format bmp "$work/tiles/*.gif"
    fi
    KEEP=$keep measure "$work/out-one" "$logs/one.log$suffix" \
      taskset -c 0 "$gifconv" "$work/tiles/*.gif" -BMP "${force[@]}"
    KEEP=$keep measure "$work/out-all" "$logs/all.log$suffix" \
      "$gifconv" "$work/tiles/*.gif" -BMP "${force[@]}"
  done
  [[ -n "$mogrify" ]] && report "mogrify, one core" "$logs/mogrify.log"
  report "gifconv, one core" "$logs/one.log"
  report "gifconv, $(nproc) cores" "$logs/all.log"
  if [[ -n "$mogrify" ]]; then
    ratio "gifconv one core against mogrify one core (wall)" "$logs/mogrify.log" "$logs/one.log" 1
  else
    echo "  (mogrify not found: ImageMagick is not installed, no comparison)"
  fi
  ratio "gifconv all cores against gifconv one core (wall)" "$logs/one.log" "$logs/all.log" 1
  processor_speeds
  rm -rf "$work/out-mogrify" "$work/out-one" "$work/out-all"
}
batch fresh
batch rerun

echo "== corpus GIFs to BMP: disk-backed folder against /dev/shm (median of $runs runs)"
if [[ ! -d "$corpus" ]]; then
  echo "  (no corpus at $corpus: skipped)"
  exit 0
fi
# One flat folder of the files a run gets through: a file that stops a run
# (an uncaught error, such as a GIF without an image) would end the batch
# there, so each file is tried alone first and only those that do not stop
# the run are listed. Load failures stay in: they are part of a real batch.
mkdir "$work/corpus" "$work/try"
find "$corpus" -name '*.gif' -type f | sort | while read -r f; do
  rel="${f#"$corpus"/}"
  cp "$f" "$work/try/one.gif"
  if (cd "$work/try" && timeout 20 "$gifconv" one.gif -BMP -F >/dev/null 2>&1); then
    cp "$f" "$work/corpus/${rel//\//-}"
  fi
done
rm -rf "$work/try"
shm="$(mktemp -d /dev/shm/gifconv-batch.XXXXXX)"
cp -r "$work/corpus" "$shm/corpus"
for ((run = 0; run < runs; run++)); do
  measure "$work/out" "$work/disk.log" "$gifconv" "$work/corpus/*.gif" -BMP
  measure "$shm/out" "$work/shm.log" "$gifconv" "$shm/corpus/*.gif" -BMP
done
echo "  $(ls "$work/corpus" | wc -l) GIFs listed, $(ls "$work/out" | wc -l) BMPs written per run"
report "disk-backed folder" "$work/disk.log"
report "/dev/shm" "$work/shm.log"
awk -v w="$(median "$work/disk.log" 1)" -v c="$(median "$work/disk.log" 2)" \
  -v l="$(median "$work/disk.log" 3)" \
  'BEGIN { printf "  %-52s %5.2fx   load %5.2f\n", "disk-backed wall time against its CPU time", (c > 0 ? w / c : 0), l }'
