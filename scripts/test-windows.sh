#!/usr/bin/env bash
# Builds the 32-bit Windows form into BUILD_DIR (default build-win) and runs its tests under
# Wine in one fresh prefix. Extra arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
BUILD_DIR=${BUILD_DIR:-build-win}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DORVI_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orvi-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
