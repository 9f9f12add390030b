# Sourced by ./run and ./test: installs the Debian packages that are missing
# (when root; otherwise names them and stops), then configures the preset.
# Usage: gifconv_setup <preset> <package>...

gifconv_missing_packages() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]}"
}

gifconv_setup() {
  local preset=$1
  shift
  local missing
  missing=$(gifconv_missing_packages "$@")
  if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then
      echo "Installing: $missing"
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -qq
      # shellcheck disable=SC2086
      apt-get install -y -qq --no-install-recommends $missing >/dev/null
    else
      echo "Missing Debian packages; install them as root first:"
      echo "  apt-get install $missing"
      exit 1
    fi
  fi
  if [ ! -f "build/$preset/build.ninja" ]; then
    cmake --preset "$preset" >/dev/null
  fi
}

# What building the converter needs (lld lays the program out for a quick
# start, see cmake/Startup.cmake; without it the program is only slower).
# Metafile text is drawn in the DejaVu faces and, for Arial, Times New Roman
# and Courier New, in the Liberation faces made with their metrics.
GIFCONV_BUILD_PACKAGES=(cmake ninja-build g++ lld pkg-config libjpeg62-turbo-dev libpng-dev
  libcairo2-dev libfontconfig-dev libfreetype-dev fonts-dejavu-core fonts-liberation2)
# What the tests, benchmarks and fuzzers need on top; ImageMagick is the
# compositor's oracle (convert -coalesce).
GIFCONV_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libgif-dev clang
  libclang-rt-14-dev python3 python3-pil imagemagick)
# What CI's install check needs on top: man to render the page, dpkg-dev for
# dpkg-shlibdeps behind the Debian packages, lintian to check them.
GIFCONV_CI_PACKAGES=(man-db dpkg-dev lintian)

# The peers bench/run_all.sh measures against, and what it measures with.
GIFCONV_BENCH_PACKAGES=(giflib-tools imagemagick python3-pil python3-numpy pngquant time bc gifsicle ffmpeg)
