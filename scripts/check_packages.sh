#!/usr/bin/env bash
# Makes the Debian packages of a configured build tree (cpack -G DEB), checks
# them with lintian (no errors), and, as root, installs them, runs the
# installed program and removes them again, leaving nothing behind.
#   scripts/check_packages.sh build-dir
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
mapfile -t debs < <(ls "$build"/*.deb)
shared=$(grep -c '^BUILD_SHARED_LIBS:[A-Z]*=ON' "$build/CMakeCache.txt" || true)
expected=2
[ "$shared" = 1 ] && expected=3
[ "${#debs[@]}" -eq "$expected" ] || { echo "expected $expected packages: ${debs[*]}"; exit 1; }

for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  contents=$(dpkg-deb -c "$deb")
  case $name in
    gifconv)
      # Linked libraries come from dpkg-shlibdeps (the program carries the
      # engine, libjpeg and libpng itself); the ones the metafile player
      # loads on first use are only recommended.
      dpkg-deb -f "$deb" Depends | grep -q libc6
      dpkg-deb -f "$deb" Recommends | grep -q libcairo2
      grep -q <<<"$contents" 'usr/share/man/man1/gifconv.1.gz' ;;
    libgifengine[0-9]*)
      grep -q <<<"$contents" 'usr/lib/[^/]*-linux-gnu/libgifengine.so.[0-9]' ;;
    libgifengine-dev)
      grep -q <<<"$contents" 'usr/include/gifengine/gifengine.h' ;;
    *) echo "unexpected package $name"; exit 1 ;;
  esac
  grep -q <<<"$contents" "usr/share/doc/$name/copyright"
done

if command -v lintian >/dev/null; then
  # Errors fail the check; warnings are shown.
  lintian --allow-root "${debs[@]}" | tee "$build/lintian.txt"
  if grep -q '^E:' "$build/lintian.txt"; then
    echo "lintian reported errors"
    exit 1
  fi
fi

if [ "$(id -u)" -eq 0 ]; then
  names=()
  for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
  for name in "${names[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
      echo "$name is installed on this machine already; not installing over it"
      exit 0
    fi
  done
  dpkg -i "${debs[@]}" >/dev/null
  /usr/bin/gifconv --version
  dpkg -r "${names[@]}" >/dev/null
  for name in "${names[@]}"; do
    ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"
  done
  test ! -e /usr/bin/gifconv
  test ! -e /usr/include/gifengine
fi
echo "packages: ok (${#debs[@]})"
