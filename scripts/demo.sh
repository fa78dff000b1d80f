#!/usr/bin/env bash
# Builds the library and runs its example against the emulated phone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/tests/orvane_tests --gtest_brief=1
