#!/usr/bin/env bash
# Wall time of the engine benchmark in two builds, compared as the README's table is: both pinned
# to one core, run one after the other twice, three repetitions a run; for each case, the better
# of a build's two medians, in nanoseconds per sample and as the realtime factor of one instance.
#   bash bench/before_after.sh BEFORE_BUILD [AFTER_BUILD]     (AFTER_BUILD default: build/)
# Each build folder holds bench/VelmaroBench (cmake --build FOLDER --target VelmaroBench).
# VELMARO_BENCH_CORE chooses the core (default: the last one).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BEFORE_BUILD [AFTER_BUILD]" >&2; exit 2; }
before="$1/bench/VelmaroBench"
after="${2:-${VELMARO_BUILD_DIR:-$here/build}}/bench/VelmaroBench"
core="${VELMARO_BENCH_CORE:-$(( $(nproc) - 1 ))}"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

for round in 1 2; do
    for build in before after; do
        binary="$before"; [ "$build" = after ] && binary="$after"
        echo "run $round, $build: $binary on core $core" >&2
        taskset -c "$core" "$binary" --benchmark_filter='engineBenchmark|trackerBenchmark' \
            --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
            --benchmark_format=json > "$results/$build-$round.json"
    done
done

python3 - "$results" <<'PYTHON'
import json, sys, os

def medians (path):
    with open (path) as f:
        runs = json.load (f)["benchmarks"]
    return { r["run_name"]: r for r in runs if r.get ("aggregate_name") == "median" }

folder = sys.argv[1]
best = {}
for build in ("before", "after"):
    for round in (1, 2):
        for name, r in medians (os.path.join (folder, f"{build}-{round}.json")).items():
            key = (name, build)
            if key not in best or r["per_sample"] < best[key]["per_sample"]:
                best[key] = r

print (f"{'case':52} {'ns per sample':>16} {'realtime factor':>18}")
for name in sorted ({ n for n, _ in best }, key = lambda n: list (best).index ((n, "before"))):
    b, a = best[(name, "before")], best[(name, "after")]
    print (f"{name:52} {b['per_sample'] * 1e9:7.0f} -> {a['per_sample'] * 1e9:3.0f} {b['realtime']:8.0f}x -> {a['realtime']:.0f}x")
PYTHON
