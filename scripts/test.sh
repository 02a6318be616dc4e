#!/usr/bin/env bash
# Installs what the project needs, checks the formatting, builds with warnings as errors and runs
# the whole test suite twice: a plain build with g++, then a build with clang++ under
# AddressSanitizer and UndefinedBehaviorSanitizer. Before those, the Windows build: cross-built
# with MinGW-w64 and tested under Wine. Any failure or sanitizer report fails it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

echo "== format check"
git ls-files -z -- '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run --Werror

# First, so that the closing lines of the run stay those of the whole suite below.
echo "== Windows build (MinGW-w64) and its tests under Wine"
bash scripts/test-windows.sh

echo "== plain build (g++)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DQUELVOR_TESTS=ON -DQUELVOR_WERROR=ON
cmake --build build -j "$jobs"
# The Linux release archive as a release is made; the release_archive test makes it again from
# this build before the test that unpacks and runs it.
cmake --build build --target package
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (clang++, ASan + UBSan)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELVOR_SANITIZE=ON -DQUELVOR_BENCHMARKS=OFF -DQUELVOR_FUZZ=ON -DQUELVOR_TESTS=ON \
  -DQUELVOR_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
