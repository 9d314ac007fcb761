#!/usr/bin/env bash
# Installs what is missing, builds, and runs orviaudio on a sample it makes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export ORVI_REGISTRY=${ORVI_REGISTRY:-$PWD/build/registry}
build/bin/orviaudio --version
build/bin/orviaudio selftest
