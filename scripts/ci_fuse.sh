#!/usr/bin/env bash
# CI stage: tovren-cli mount against a real FUSE mount, under phonesim on the
# umockdev bus (tests/cli/mount_test.cpp). Runs where /dev/fuse can be
# opened and fusermount3 is installed; elsewhere it says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! { exec 3<>/dev/fuse; } 2>/dev/null || ! command -v fusermount3 >/dev/null; then
    echo "skipped: no FUSE"
    exit 0
fi
exec 3>&-
scripts/setup.sh
build="${BUILD_DIR:-build}"
jobs="${JOBS:-2}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" --parallel "$jobs" --target cli_stories tovren-cli phonesim
# The stories unmount what they mount; a mount of theirs that a killed run
# left behind (in a test's temporary folder) is taken away here too.
cleanup() {
    awk '$1 == "tovren" && $3 == "fuse.p2k" && $2 ~ "/tovren_core_[^/]*/mnt$" { print $2 }' \
        /proc/self/mounts | while read -r m; do fusermount3 -u -z "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
timeout 900 "$build/tests/cli/cli_stories" --gtest_filter='Mount.*:*/MountUnplug.*' --gtest_brief=1
