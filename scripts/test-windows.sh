#!/usr/bin/env bash
# Cross-builds the program, the hand-off library and their tests for Windows with MinGW-w64 and
# runs the tests through CTest with Wine as the build's emulator: the test programs on the
# system's own WinHTTP, COM components and code page functions, the program's window and a whole
# job on a virtual display of their own. A test that this Wine cannot pass skips itself there and
# says why. The product is 32-bit; where this machine cannot run 32-bit code at all (some virtual
# machines run 64-bit user code only), the same sources are built for 64-bit Windows as well and
# their tests run under 64-bit Wine instead.
# Build directories: build-win/ (never build/ or build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

if ! command -v i686-w64-mingw32-g++-posix >/dev/null || [[ ! -x /usr/lib/wine/wine64 ]]; then
  echo "== Windows tests skipped: the MinGW-w64 compilers or Wine are not installed"
  exit 0
fi

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=zh_CN.UTF-8
unset LC_ALL || true
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$'; then
  localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

# Builds GoogleTest from Debian's sources and then the project for one architecture, with the Wine
# that runs it as the emulator of its tests: the targets named after the Wine, or everything.
build() {
  local arch=$1 wine=$2 dir=build-win/$1
  shift 2
  local toolchain=$root/cmake/toolchain-$arch-w64-mingw32.cmake
  if [[ ! -f $dir/gtest-prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    cmake -S /usr/src/googletest -B "$dir/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
      -DCMAKE_INSTALL_PREFIX="$root/$dir/gtest-prefix"
    cmake --build "$dir/gtest" -j "$jobs"
    cmake --install "$dir/gtest"
  fi
  cmake -S . -B "$dir/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELVOR_BENCHMARKS=OFF -DQUELVOR_TESTS=ON \
    -DQUELVOR_WERROR=ON -DGTest_DIR="$root/$dir/gtest-prefix/lib/cmake/GTest" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
  local targets=()
  if (($# > 0)); then targets=(--target "$@"); fi
  cmake --build "$dir/project" -j "$jobs" "${targets[@]}"
}

source tests/windows/wine_server.sh

site_pid=""
stop_site() {
  if [[ -n $site_pid ]]; then
    kill "$site_pid" 2>/dev/null || true
    wait "$site_pid" 2>/dev/null || true
    site_pid=""
  fi
}
trap stop_site EXIT

run_under_wine() {
  local wine=$1 arch=$2
  export WINEPREFIX=$root/build-win/wineprefix-$arch
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  echo "== Windows tests under Wine ($arch)"
  # The job's test reads from the stand-in site: a Windows test program has no Python of its own
  # to start it with, so it is started here.
  local site_out origin status=0
  site_out=$(mktemp)
  python3 -B tools/sample-site/sample_site.py --port 0 --quiet >"$site_out" &
  site_pid=$!
  local waited=0
  until [[ -s $site_out ]] || ((waited++ >= 100)); do sleep 0.1; done
  origin=$(head -n1 "$site_out")
  rm -f "$site_out"
  if [[ $origin != http://127.0.0.1:* ]]; then
    echo "the stand-in site did not start" >&2
    return 1
  fi
  # One Wine server for the whole run (tests/windows/wine_server.sh); the tests that must stop it
  # (they start the program with a display of their own) start it again when they end.
  export QUELVOR_WINE_SERVER_STAYS=1
  start_lasting_wine_server "$wine"
  # A test program that Wine fails to start at all (seen once in about ten runs, ending after
  # 0.01 s with no output while another program starts its services) is run once more: a failure
  # of the test itself fails twice. CTest names every test it ran again in its output.
  QUELVOR_SAMPLE_SITE_ORIGIN=$origin ctest --test-dir "build-win/$arch/project" \
    --output-on-failure -j "$jobs" --repeat until-pass:2 || status=$?
  stop_site
  wineserver -k
  wineserver -w
  unset QUELVOR_WINE_SERVER_STAYS
  return $status
}

# The product's build as the README gives it needs no GoogleTest: configured in a folder of its
# own with GoogleTest hidden (what it builds, the builds below build too).
echo "== Windows build as the README gives it, without GoogleTest (configured only)"
mkdir -p build-win
cmake -S . -B build-win/readme-check -G Ninja -DQUELVOR_BENCHMARKS=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >build-win/readme-check.log 2>&1 || {
  cat build-win/readme-check.log >&2
  exit 1
}

# 32-bit Wine needs a machine that runs 32-bit code.
if [[ -x /usr/lib/wine/wine ]] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "== Windows build, 32-bit (the product's)"
  build i686 /usr/lib/wine/wine
  run_under_wine /usr/lib/wine/wine i686
else
  echo "== this machine cannot run 32-bit code: the tests run in a 64-bit build of the same sources"
  build i686 /usr/lib/wine/wine quelvor cidm
  build x86_64 /usr/lib/wine/wine64
  run_under_wine /usr/lib/wine/wine64 x86_64
fi
