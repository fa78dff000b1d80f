#!/usr/bin/env bash
# CI stage: every libFuzzer target (tests/fuzz and tests/core/fuzz) replays
# its committed corpus, then fuzzes for FUZZ_SECONDS (default 20) from it
# (0: the replay alone).
# New inputs go to a scratch copy; a crash fails the stage and leaves its
# input in $build/fuzz-artifacts/ (add it to the target's corpus once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${BUILD_DIR:-build-rel-fuzz}"
jobs="${JOBS:-$(nproc)}"
seconds="${FUZZ_SECONDS:-20}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTOVREN_FUZZ=ON \
    -DTOVREN_WERROR=ON -DTOVREN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzzers

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="detect_leaks=1"
(cd "$build" && ctest --output-on-failure --timeout 120 -L fuzz)

# FUZZ_SECONDS=0: the replay alone.
if [ "$seconds" -eq 0 ]; then exit 0; fi

corpus_root="$PWD/tests/fuzz/corpus"
artifacts="$PWD/$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
for target in "$corpus_root"/*/; do
    name="$(basename "$target")"
    exe="$(find "$build/tests" -maxdepth 2 -type f -name "fuzz_$name" | head -n 1)"
    if [ -z "$exe" ]; then
        echo "no fuzz target for corpus $name" >&2
        status=1
        continue
    fi
    scratch="$(mktemp -d)"
    cp "$target"/* "$scratch"/
    echo "fuzz_$name: ${seconds}s"
    if ! timeout $((seconds + 120)) "$exe" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
        "$scratch" >"$artifacts/$name.log" 2>&1; then
        tail -n 60 "$artifacts/$name.log"
        status=1
    fi
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$artifacts/$name.log" || true
    rm -rf "$scratch"
done
exit "$status"
