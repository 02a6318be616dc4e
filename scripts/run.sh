#!/usr/bin/env bash
# Installs what the project needs, builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$(nproc)"

echo "The program itself is not built yet: so far the project holds its text core and tests."
