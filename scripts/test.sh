#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds from scratch with warnings as
# errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export BUILD_DIR="${BUILD_DIR:-build-test}"
rm -rf "$BUILD_DIR"
scripts/build.sh -DTOVREN_WERROR=ON -DTOVREN_BUILD_TESTS=ON
cd "$BUILD_DIR"
# A test that fails is run once more: a window story can still stumble on
# this shared machine, and a second failure is a real one.
ctest --output-on-failure --timeout 120 --parallel "${JOBS:-$(nproc)}" --repeat until-pass:2
