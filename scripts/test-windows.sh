#!/usr/bin/env bash
# Cross-builds the logic tests and the program for Windows with MinGW-w64 and runs them under
# Wine: the tests on the system's own WinHTTP, COM components and code page functions, the
# program's window on a virtual display of its own. The product is 32-bit; where
# this machine cannot run 32-bit code at all (some virtual machines run 64-bit user code only),
# the same sources are built for 64-bit Windows and run under 64-bit Wine instead.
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

# Builds GoogleTest from Debian's sources and then the logic tests for one architecture.
build() {
  local arch=$1 dir=build-win/$1
  local toolchain=$root/cmake/toolchain-$arch-w64-mingw32.cmake
  if [[ ! -f $dir/gtest-prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
    cmake -S /usr/src/googletest -B "$dir/gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON \
      -DCMAKE_INSTALL_PREFIX="$root/$dir/gtest-prefix"
    cmake --build "$dir/gtest" -j "$jobs"
    cmake --install "$dir/gtest"
  fi
  cmake -S . -B "$dir/project" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELVOR_BENCHMARKS=OFF \
    -DGTest_DIR="$root/$dir/gtest-prefix/lib/cmake/GTest"
  cmake --build "$dir/project" -j "$jobs" --target logic_tests quelvor recording_cidm_win32 cidm cidm_tests
}

echo "== Windows build, 32-bit (the product's)"
build i686

# Tests whose expectations this Wine's components do not meet, so that only real Windows can
# confirm them: its VBScript.RegExp loops on empty global matches and on "$" replacement forms;
# its Adodb.Stream cannot be made by name, so pages declared in another character set cannot be
# read; its WinHTTP sends "Connection: Keep-Alive" last instead of first, hands interim (1xx)
# responses over as the response, fails on redirects it does not follow, sends the request's own
# lines with a proxy CONNECT and starts TLS before the proxy answers, and differs on bodies that
# break off, on cookies and on time-outs; it reads status lines, lengths and folded lines as they
# come, where HTTP/1.1 refuses or mends them, and bounds the wait for a response head only per
# read, not as a whole.
wine_limits=(
  'StreamTest.*'
  RegExpTest.GlobalCollectsEveryMatchAtUtf16Offsets
  RegExpTest.ReplaceExpandsDollarForms
  RegexObjectTest.MatchesAndTheirPositions
  DownloadJob.AgainstTheSampleSiteDeclaredUtf8
  WireRequest.OnlyUrlSendsTheDefaultLinesInOrder
  WireRequest.HeaderLinesAfterComposition
  WireRequest.MethodTableAndOutOfRange
  'WireRedirect.*'
  'WireProxy.*'
  WireResponse.BodyFramingAndHeaderBlock
  WireResponse.RefusedOrMendedAsHttp11Asks
  WireTimeouts.TricklingHeadMeetsTheRequestBound
  WireFailure.NoUsableResponse
  WireFailure.BodyBreaksOff
  WireTimeouts.SilentPeers
  ResponseProcessing.MergeWithTheCallersCookies
  ResponseProcessing.CookiesFromTheSetCookieLines
  ResponseProcessing.ZeroByteEndsThePageNotTheBody
  ResponseProcessing.PageInTheDeclaredCharacterSet
  ResponseProcessing.BodyThatBreaksOffIsDecodedAsFarAsItCame
)
filter="-$(IFS=:; echo "${wine_limits[*]}")"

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
  (cd "build-win/$arch/project/tests" &&
    QUELVOR_SAMPLE_SITE_ORIGIN=$origin timeout 600 "$wine" ./logic_tests.exe --gtest_filter="$filter") ||
    status=$?
  stop_site
  wineserver -w
  ((status == 0)) || return $status
  echo "== the hand-off library under Wine ($arch)"
  (cd "build-win/$arch/project/bin" && timeout 300 "$wine" ./cidm_tests.exe) || status=$?
  wineserver -w
  ((status == 0)) || return $status
  echo "== the program's window under Wine ($arch)"
  bash tests/windows/main_window_wine_test.sh "$wine" "build-win/$arch/project/bin/quelvor.exe"
  echo "== a whole job through the window under Wine ($arch)"
  local origin
  origin=$(sed -n 's/^QUELVOR_SITE_ORIGIN:[A-Z]*=//p' "build-win/$arch/project/CMakeCache.txt")
  status=0
  bash tests/windows/download_wine_test.sh "$wine" "build-win/$arch/project/bin/quelvor.exe" \
    "build-win/$arch/project/tests/windows/CIDM.dll" "$origin" || status=$?
  # 77: skipped, where no private network namespace can be made.
  ((status == 0 || status == 77))
}

# 32-bit Wine needs a machine that runs 32-bit code.
if [[ -x /usr/lib/wine/wine ]] && /usr/lib/wine/wine --version >/dev/null 2>&1; then
  run_under_wine /usr/lib/wine/wine i686
else
  echo "== this machine cannot run 32-bit code: the tests run in a 64-bit build of the same sources"
  build x86_64
  run_under_wine /usr/lib/wine/wine64 x86_64
fi
