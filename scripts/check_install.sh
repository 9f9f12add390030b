#!/usr/bin/env bash
# Installs the engine into a temporary prefix and uses it from outside: checks
# what is installed (only the public headers, small enough to include
# anywhere; a shared library that exports the public face and nothing of the
# engine behind it), builds a copy of examples/ outside the tree with the
# compiler's default flags against the installed CMake package and once more
# through pkg-config, runs the programs on the samples, renders the man page,
# and makes the Debian package. Static by default; "shared" as the first
# argument builds the shared library instead.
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

# The shared build is the one the Debian packages are made from: its program
# links libjpeg, libpng and zlib as Debian's packages have them, not copies.
codecs_static=ON
[ "$shared" = ON ] && codecs_static=OFF

# A build directory that is already configured (CI passes the release
# build for the static check) is installed as it is, which saves a rebuild.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGIFCONV_TESTS=OFF \
    -DGIFCONV_BENCH=OFF -DBUILD_SHARED_LIBS=$shared -DGIFCONV_STATIC_CODECS=$codecs_static \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
fi
cmake --build "$build" -j2
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the public headers are installed: include/gifengine/ of the tree and
# the generated version header, no folder of the engine.
(cd include/gifengine && ls *.h; echo version.h) | sort >"$work/headers.expected"
(cd "$prefix/include/gifengine" && ls) | sort >"$work/headers.installed"
diff "$work/headers.expected" "$work/headers.installed"

# The umbrella header stays cheap to include (the standard headers it needs
# are most of it), and compiles as C++20 and as C++17, with one -I.
echo '#include <gifengine/gifengine.h>' >"$work/umbrella.cpp"
lines=$(c++ -std=c++20 -E -I"$prefix/include" "$work/umbrella.cpp" | wc -l)
echo "umbrella header: $lines lines after preprocessing (limit 21000)"
[ "$lines" -le 21000 ]
for std in c++20 c++17; do
  c++ -std=$std -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include" "$work/umbrella.cpp"
done

libdir=$(dirname "$(find "$prefix" -name gifengine.pc | head -1)")
libdir=${libdir%/pkgconfig}
# A shared library exports the public face only: no symbol of the metafile
# player, the LZW coder or the colour reduction engines.
if [ "$shared" = ON ]; then
  nm -D --defined-only -C "$libdir/libgifengine.so" >"$work/exported.txt"
  count=$(wc -l <"$work/exported.txt")
  echo "libgifengine.so: $count exported symbols (limit 400)"
  [ "$count" -le 400 ]
  if grep -Ei 'lzw|dither|diffus|floyd|metafile|wmf|octree' "$work/exported.txt"; then
    echo "libgifengine.so exports the engine's insides (above)"
    exit 1
  fi
fi

static_pc=OFF
[ "$shared" = OFF ] && static_pc=ON
# The examples are built from a copy outside the tree, with no flags but the
# compiler's defaults (CXXFLAGS cleared): nothing of the tree can leak in.
cp -r examples "$work/examples-src"
anim=tests/data/gif/wuffs_animated-red-blue.gif
for how in cmake pkgconfig; do
  ex=$work/examples-$how
  if [ "$how" = cmake ]; then
    CXXFLAGS= cmake -S "$work/examples-src" -B "$ex" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  else
    CXXFLAGS= PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S "$work/examples-src" -B "$ex" -G Ninja \
      -DGIFENGINE_USE_PKGCONFIG=ON -DGIFENGINE_STATIC=$static_pc >/dev/null
  fi
  cmake --build "$ex" -j2
  if grep -q -- '-std=' "$ex/build.ninja" && [ "$how" = pkgconfig ]; then
    echo "pkg-config brought a -std= flag"
    exit 1
  fi
  export LD_LIBRARY_PATH="$libdir"
  "$ex/walk_frames" samples/sample.gif
  "$ex/walk_frames" "$anim"
  "$ex/compose_frames" "$anim" "$work/frame"
  head -c 3 "$work/frame1.pam" | grep -q P7
  "$ex/load_options" "$anim" 100000000 100
  if "$ex/load_options" "$anim" 100000000 1; then
    echo "a frame limit of 1 let an animation through"
    exit 1
  fi
  "$ex/render_first_frame" samples/sample.gif "$work/first.bmp" "$work/first.jpg"
  "$ex/convert_picture" "$work/first.bmp" "$work/first.gif" 8 floyd
  "$ex/convert_picture" samples/sample.bmp "$work/sample.gif"
  "$ex/save_encoders" samples/sample.gif "$work/lzw.gif" "$work/rle.gif"
  "$ex/walk_frames" "$work/rle.gif" >/dev/null
done

# The installed program runs, and its man page renders.
# Without arguments it prints its usage and exits with 1.
status=0
"$prefix/bin/gifconv" >"$work/usage.txt" || status=$?
[ "$status" -eq 1 ] && grep -q GifFile "$work/usage.txt"
man -l "$prefix/share/man/man1/gifconv.1.gz" >/dev/null
# It plays a metafile through the helper installed in libexec.
cp tests/data/wmf/pillow_drawing.wmf "$work/m.wmf"
(cd "$work" && "$prefix/bin/gifconv" m.wmf >/dev/null) && [ -s "$work/m.gif" ]

# The Debian packages (program, shared library, development files): made
# from the shared build, checked and installed by their own script.
[ "$shared" = ON ] && scripts/check_packages.sh "$build"
echo "install check ($kind): ok"
