#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (BUILD_DIR and cmake arguments as build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
export ORVI_REGISTRY=$PWD/$BUILD_DIR/test-registry
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 600
