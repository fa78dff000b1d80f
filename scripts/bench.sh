#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, then prints one table:
# each figure with its floor or baseline measured in the same run, the
# ratio, the target and whether it is met. Each program's own notes (its
# rounds) go to stderr as it runs. Exits non-zero when a target is missed or
# a program fails.
#
#   scripts/bench.sh                 everything
#   BENCH_ROUNDS=9 scripts/bench.sh  more rounds per figure (medians are reported)
#
# Environment: BENCH_BUILD_DIR (default build-bench), BENCH_JOBS (default 2).
# The machines are shared: run it when they are quiet, and repeat it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD_DIR:-build-bench}"
jobs="${BENCH_JOBS:-2}"

# Release at -O2: GCC 12 at -O3 reports -Wrestrict in string concatenations
# that cannot overlap, and warnings are errors.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null

benches=(transaction fs_throughput catalogue window memory ops_backup fuse_copy)
targets=()
for b in "${benches[@]}"; do targets+=("bench_$b"); done
have_umockdev=0
known_targets="$(cmake --build "$build" --target help)"
if command -v umockdev-wrapper >/dev/null && grep -q '^bench_fs_umockdev:' <<<"$known_targets"; then
    have_umockdev=1
    targets+=(bench_fs_umockdev)
fi
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}" >&2

rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
failed=()
run() {
    echo "== $*" >&2
    # Rows are kept for the table; the rest is shown when the program ends. A
    # program that fails is named under the table, and the others still run.
    local output
    if output="$("$@")"; then
        grep -v '^ROW' <<<"$output" >&2 || true
        grep '^ROW' <<<"$output" >>"$rows" || true
    else
        echo "$output" >&2
        failed+=("$(basename "${@: -1}")")
    fi
}
for b in "${benches[@]}"; do run "$build/bench/bench_$b"; done
if ((have_umockdev)); then run umockdev-wrapper "$build/bench/bench_fs_umockdev"; fi

echo
echo "Benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
missed=0
awk -F'\t' '
    BEGIN { n = 0; split("figure|value|floor or baseline|ratio|target|met", head, "|") }
    { n++; for (i = 2; i <= 7; i++) cell[n, i - 1] = $i }
    END {
        for (c = 1; c <= 6; c++) { width[c] = length(head[c]) }
        for (r = 1; r <= n; r++) for (c = 1; c <= 6; c++)
            if (length(cell[r, c]) > width[c]) width[c] = length(cell[r, c])
        line = ""
        for (c = 1; c <= 6; c++) line = line sprintf("%-" width[c] "s  ", head[c])
        print line
        line = ""
        for (c = 1; c <= 6; c++) { dash = sprintf("%" width[c] "s", ""); gsub(/ /, "-", dash); line = line dash "  " }
        print line
        missed = 0
        for (r = 1; r <= n; r++) {
            line = ""
            for (c = 1; c <= 6; c++) {
                format = (c == 4) ? "%" width[c] "s  " : "%-" width[c] "s  "
                line = line sprintf(format, cell[r, c])
            }
            print line
            if (cell[r, 6] == "no") missed++
        }
        print ""
        print (missed == 0 ? "All targets met." : missed " target(s) missed.")
        exit (missed > 0)
    }' "$rows" || missed=1
if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
    exit 1
fi
exit "$missed"
