#!/usr/bin/env bash
# Configures and builds everything in build/ (Release-like, with debug info).
# MEDIFOLIO_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MEDIFOLIO_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEDIFOLIO_WERROR="${MEDIFOLIO_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)"
