#!/usr/bin/env bash
# Line and function coverage that each fuzz target's corpus reaches in the
# code it parses, from a clang source-coverage build of the fuzz targets.
#   scripts/fuzz_coverage.sh [corpus-root]
# corpus-root holds one folder per target (default: the committed corpora);
# point it at the folders a long fuzzing run grew to measure those.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(cd "${1:-tests/fuzz/corpus}" && pwd)"
build="${BUILD_DIR:-build-rel-cov}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTOVREN_FUZZ=ON \
    -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzzers >/dev/null

# The code each target parses with: files, or file:function,function for a
# target that drives only some functions of a file.
declare -A sources=(
    [transaction]="orvane/src/transaction.cpp"
    [file_list]="orvane/src/fs.cpp:File_List"
    [volinfo]="orvane/src/fs.cpp:File_VolInfo"
    [fs_calls]="orvane/src/fs.cpp"
    [seem]="orvane/src/seem.cpp"
    [paths]="tovren/core/paths.cpp tovren/core/pc_names.cpp tovren/core/codepage.cpp"
    [settings]="tovren/core/settings.cpp"
    [version_info]="tovren/core/version_info.cpp"
    [catalogue]="tovren/core/catalogue.cpp tovren/core/dirlist.cpp"
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%-13s %7s %15s %15s\n' target inputs lines branches
for dir in "$root"/*/; do
    name="$(basename "$dir")"
    exe="$(find "$build/tests" -maxdepth 2 -type f -name "fuzz_$name" | head -n 1)"
    [ -n "$exe" ] || continue
    LLVM_PROFILE_FILE="$work/$name.profraw" "$exe" -runs=0 "$dir" >/dev/null 2>&1
    llvm-profdata-14 merge -sparse "$work/$name.profraw" -o "$work/$name.profdata"
    lines=0 linesMissed=0 branches=0 branchesMissed=0
    for entry in ${sources[$name]:-}; do
        file="$PWD/${entry%%:*}"
        functions=""
        [[ "$entry" == *:* ]] && functions="${entry#*:}"
        # Columns of a row: name, regions, missed, cover, lines, missed,
        # cover, branches, missed, cover.
        read -r l lm b bm < <(llvm-cov-14 report -show-functions "$exe" \
            -instr-profile="$work/$name.profdata" "$file" |
            awk -v want=",$functions," '
                NF == 10 && $2 ~ /^[0-9]+$/ {
                    # A whole file counts by its total row (a function made
                    # from a template has a row per instance).
                    if (want == ",," ? $1 == "TOTAL" : index(want, "," $1 ",")) {
                        l += $5; lm += $6; b += $8; bm += $9
                    }
                }
                END { print l + 0, lm + 0, b + 0, bm + 0 }')
        lines=$((lines + l)) linesMissed=$((linesMissed + lm))
        branches=$((branches + b)) branchesMissed=$((branchesMissed + bm))
    done
    printf '%-13s %7s %7s of %4s %7s of %4s\n' "$name" "$(find "$dir" -type f | wc -l)" \
        "$((lines - linesMissed))" "$lines" "$((branches - branchesMissed))" "$branches"
done
