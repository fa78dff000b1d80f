#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds from scratch and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export BUILD_DIR="${BUILD_DIR:-build-test}"
rm -rf "$BUILD_DIR"
scripts/build.sh
cd "$BUILD_DIR"
ctest --output-on-failure --timeout 120 --parallel "$(nproc)"
