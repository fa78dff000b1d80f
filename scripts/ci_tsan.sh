#!/usr/bin/env bash
# CI stage: the Qt-free suites (the library against the emulated phone, in
# process and on the umockdev bus with its monitor thread, the program's
# core and its file operations) under ThreadSanitizer. Debian's Qt is not built for it,
# so the window suite stays out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${BUILD_DIR:-build-rel-tsan}"
jobs="${JOBS:-$(nproc)}"
# clang: its ThreadSanitizer is the reference one, and GCC 12 warns falsely
# (array bounds) on code instrumented for threads.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DTOVREN_WERROR=ON -DTOVREN_BUILD_TESTS=ON \
    >/dev/null
cmake --build "$build" --parallel "$jobs" --target orvane_tests core_tests ops_tests umockdev_tests

export TSAN_OPTIONS="ignore_noninstrumented_modules=1:halt_on_error=1:second_deadlock_stack=1"
# Some kernels give mmap more random bits than TSan's memory layout allows;
# running without address randomization avoids that.
run() {
    if setarch "$(uname -m)" -R true 2>/dev/null; then
        timeout 600 setarch "$(uname -m)" -R "$@"
    else
        timeout 600 "$@"
    fi
}
run "$build/tests/orvane_tests" --gtest_brief=1
run "$build/tests/core/core_tests" --gtest_brief=1
run "$build/tests/ops/ops_tests" --gtest_brief=1
# The monitor stories, each in a process of its own under umockdev-wrapper
# (the one that ends the process with a phone open stays in the normal stage,
# as for ASan). The address-randomization setting is inherited by the tests.
cd "$build"
run ctest --output-on-failure --timeout 120 --parallel "$jobs" --repeat until-pass:2 \
    -R '^umockdev\.(Monitor|MonitorWithoutCallback|FileStory)\.'
