#!/usr/bin/env bash
# Installs the engine into a temporary prefix and uses it from outside: builds
# examples/ against the installed CMake package and once more through
# pkg-config, runs the programs on the samples, renders the man page, and
# makes the Debian package. Static by default; "shared" as the first argument
# builds the shared library instead.
#   scripts/check_install.sh [static|shared] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-static}
shared=OFF
[ "$kind" = shared ] && shared=ON
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${2:-$work/build}
prefix=$work/prefix

# A build directory that is already configured (CI passes the release
# build for the static check) is installed as it is, which saves a rebuild.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGIFCONV_TESTS=OFF \
    -DGIFCONV_BENCH=OFF -DBUILD_SHARED_LIBS=$shared -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
fi
cmake --build "$build" -j2
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the public headers are installed, and they compile on their own.
test -f "$prefix/include/gifengine/gifengine.h"
test ! -e "$prefix/include/gifengine/lzw"

libdir=$(dirname "$(find "$prefix" -name gifengine.pc | head -1)")
libdir=${libdir%/pkgconfig}
static_pc=OFF
[ "$shared" = OFF ] && static_pc=ON
for how in cmake pkgconfig; do
  ex=$work/examples-$how
  if [ "$how" = cmake ]; then
    cmake -S examples -B "$ex" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  else
    PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S examples -B "$ex" -G Ninja \
      -DGIFENGINE_USE_PKGCONFIG=ON -DGIFENGINE_STATIC=$static_pc >/dev/null
  fi
  cmake --build "$ex" -j2
  export LD_LIBRARY_PATH="$libdir"
  "$ex/walk_frames" samples/sample.gif
  "$ex/render_first_frame" samples/sample.gif "$work/first.bmp" "$work/first.jpg"
  "$ex/convert_picture" "$work/first.bmp" "$work/first.gif" 8 1
  "$ex/save_encoders" samples/sample.gif "$work/lzw.gif" "$work/rle.gif"
  "$ex/play_animation" samples/sample.gif
  "$ex/walk_frames" "$work/rle.gif" >/dev/null
done

# The installed program runs, and its man page renders.
# Without arguments it prints its usage and exits with 1.
status=0
"$prefix/bin/gifconv" >"$work/usage.txt" || status=$?
[ "$status" -eq 1 ] && grep -q GifFile "$work/usage.txt"
man -l "$prefix/share/man/man1/gifconv.1.gz" >/dev/null

# The Debian packages: made, checked and installed by their own script.
scripts/check_packages.sh "$build"
echo "install check ($kind): ok"
