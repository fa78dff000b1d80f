#!/usr/bin/env bash
# Sets up and builds everything, then starts tovren with the emulated demo
# phone attached: a fresh copy of the generated demo files each time, in
# modem mode, so the window shows the real sequence (not connected, mode
# switch, connected, refresh). Extra arguments go to phonesim (see
# `phonesim --help`), e.g. --mode p2k.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR="${BUILD_DIR:-build}" scripts/build.sh
build="${BUILD_DIR:-build}"

phone="${XDG_DATA_HOME:-$HOME/.local/share}/tovren/demo-phone"
rm -rf "$phone"
mkdir -p "$phone"
cp -r "$build/demo-phone/." "$phone/"
echo "Demo phone: $phone (a fresh copy at every start)"
exec "$build/phonesim/umockdev/phonesim" --mode modem --folder "$phone" "$@" -- "$build/tovren/app/tovren"
