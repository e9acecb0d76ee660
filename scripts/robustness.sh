#!/usr/bin/env bash
# The stages that need builds of their own, run after the normal test suite:
#   1. one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzer coverage:
#      the unit tests and the robustness tests, then each fuzz target for a run of a few
#      minutes at most from its committed seed corpus (the state fuzzer also from the table of
#      hostile states the tests share);
#   2. one clang build with ThreadSanitizer: the concurrency test.
# Only the test programs are built there, not the plug-in formats. Every stage runs even when
# an earlier one fails; the script fails when any did.
#
#   bash scripts/robustness.sh [asan|fuzz|tsan ...]    (no argument: all of them)
#
# VELMARO_BUILD_DIR moves the build folder (default: build/); the sanitizer builds live in its
# asan/ and tsan/ subfolders. The fuzz runs are a fixed number of inputs from a fixed seed, so a
# run gives the same verdict every time; VELMARO_FUZZ_SECONDS=N explores instead, for N seconds
# a target from a random seed, keeping what it finds.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMARO_BUILD_DIR:-$here/build}"
jobs="$(nproc)"
fuzz_seconds="${VELMARO_FUZZ_SECONDS:-}"
failed=()

launcher=()
command -v ccache > /dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

with_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

# Runs one named stage, timing it and noting a failure without stopping.
stage() {
    local name="$1"; shift
    local start=$SECONDS
    echo "=== $name"
    if "$@"; then
        echo "=== $name: passed in $((SECONDS - start)) s"
    else
        echo "=== $name: FAILED after $((SECONDS - start)) s"
        failed+=("$name")
        return 1
    fi
}

configure_sanitized() {
    local dir="$1" sanitizers="$2"
    cmake -S "$here" -B "$dir" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
        -DVELMARO_SANITIZE="$sanitizers" -DVELMARO_BUILD_BENCH=OFF \
        -DCMAKE_C_FLAGS="-gline-tables-only -fno-sanitize-recover=all" \
        -DCMAKE_CXX_FLAGS="-gline-tables-only -fno-sanitize-recover=all" > "$dir.configure.log" 2>&1 \
        || { cat "$dir.configure.log"; return 1; }
}

# A warning that only clang gives is a failure of its own, but does not keep the tests from running.
build_targets() {
    local dir="$1"; shift
    cmake --build "$dir" -j"$jobs" --target "$@" > "$dir.build.log" 2>&1 || { tail -50 "$dir.build.log"; return 1; }
    if grep -q "warning:" "$dir.build.log"; then
        grep "warning:" "$dir.build.log"
        failed+=("warnings in $(basename "$dir") build")
    fi
    return 0
}

asan_dir="$build/asan"
tsan_dir="$build/tsan"
supp="$here/tests/robustness/sanitizer-suppressions"

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"

asan_build() {
    mkdir -p "$build"
    configure_sanitized "$asan_dir" "fuzzer-no-link,address,undefined" \
        && build_targets "$asan_dir" VelmaroTests VelmaroRobustnessTests VelmaroFuzzState VelmaroFuzzProcess VelmaroStateSeeds
}

asan_tests() {
    with_display "$asan_dir/tests/VelmaroTests" --gtest_brief=1 \
        && with_display "$asan_dir/tests/robustness/VelmaroRobustnessTests" --gtest_brief=1 \
               --gtest_filter='-RobustnessLongRun*'   # the normal build runs it, ten times faster
}

# A coverage-guided run from the committed seeds and any given beside them; new inputs go to a
# scratch corpus in the build folder, and a crashing input is kept there for replay.
#   fuzz_one target corpus runs max_len [more seed folders and libFuzzer options]
fuzz_one() {
    local target="$1" seeds="$here/tests/fuzz/corpus/$2" work="$asan_dir/fuzz/$2" runs="$3" max_len="$4"
    shift 4
    local budget=(-runs="$runs" -seed=1)
    if [ -n "$fuzz_seconds" ]; then
        budget=(-max_total_time="$fuzz_seconds")
    else
        rm -rf "$work/corpus"   # the verdict depends on the seeds alone
    fi
    mkdir -p "$work/corpus" "$work/crashes"
    local start=$SECONDS
    "$asan_dir/tests/fuzz/$target" "${budget[@]}" -timeout=30 -rss_limit_mb=6144 -malloc_limit_mb=6144 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds" "$@" \
        > "$work/run.log" 2>&1
    local status=$?
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/run.log"
    echo "$target: $((SECONDS - start)) s"
    [ $status -eq 0 ] || { tail -40 "$work/run.log"; echo "crashing inputs in $work/crashes"; }
    return $status
}

# The saved-state fuzzer also starts from the shared table of hostile states, written at run
# time (some are megabytes), with inputs up to past the reader's 1 MiB bound and a dictionary
# that holds the structural characters in their overlong forms.
fuzz_state() {
    local generated="$asan_dir/fuzz/state-cases"
    rm -rf "$generated" && mkdir -p "$generated"
    "$asan_dir/tests/fuzz/VelmaroStateSeeds" "$generated" || return 1
    fuzz_one VelmaroFuzzState state 4000 1100000 "$generated" -dict="$here/tests/fuzz/state.dict"
}

fuzz_all() {
    local status=0
    fuzz_state || status=1                                      # about three minutes here
    fuzz_one VelmaroFuzzProcess process 700 8192 || status=1    # about half a minute
    return $status
}

tsan_build() {
    mkdir -p "$build"
    configure_sanitized "$tsan_dir" "thread" && build_targets "$tsan_dir" VelmaroRobustnessTests
}

tsan_concurrency() {
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
        with_display "$tsan_dir/tests/robustness/VelmaroRobustnessTests" --gtest_filter='RobustnessConcurrency*'
}

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(asan fuzz tsan)

for w in "${wanted[@]}"; do
    case "$w" in
        asan)
            stage "ASan+UBSan build" asan_build && stage "ASan+UBSan tests" asan_tests ;;
        fuzz)
            [ -x "$asan_dir/tests/fuzz/VelmaroFuzzProcess" ] || stage "ASan+UBSan build" asan_build
            stage "fuzzing" fuzz_all ;;
        tsan)
            stage "TSan build" tsan_build && stage "TSan concurrency test" tsan_concurrency ;;
        *)
            echo "usage: $0 [asan|fuzz|tsan ...]" >&2; exit 2 ;;
    esac
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "robustness stages failed: ${failed[*]}"
    exit 1
fi
echo "robustness stages passed"
