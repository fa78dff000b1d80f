#!/usr/bin/env bash
# Sets up and builds what the demo needs (the program, the library and the
# emulated phone with its generated files), then starts tovren with the
# emulated demo phone attached: a fresh copy of the generated demo files each
# time, in modem mode, so the window shows the real sequence (not connected,
# mode switch, connected, refresh). Extra arguments go to phonesim (see
# `phonesim --help`), e.g. --mode p2k.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh demo
build="${BUILD_DIR:-build}"
BUILD_DIR="$build" TARGETS="tovren phonesim demo_phone" scripts/build.sh \
    -DTOVREN_BUILD_TESTS=OFF -DTOVREN_BUILD_BENCH=OFF

phone="${XDG_DATA_HOME:-$HOME/.local/share}/tovren/demo-phone"
rm -rf "$phone"
mkdir -p "$phone"
cp -r "$build/demo-phone/." "$phone/"
echo "Demo phone: $phone (a fresh copy at every start)"
exec "$build/phonesim/umockdev/phonesim" --mode modem --folder "$phone" "$@" -- "$build/tovren/app/tovren"
