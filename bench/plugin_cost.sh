#!/usr/bin/env bash
# Instructions per input sample that a Velmaro.vst3 spends in processBlock, counted by callgrind
# through a real VST3 host on 10 s of a band-limited sawtooth at 44.1 kHz in blocks of 256 (or
# of the size given), with every function that costs half an instruction per sample or more.
#   bash bench/plugin_cost.sh [--module path/to/Velmaro.vst3] [--block N] [build folder]
# The host is built in the build folder (default: build/); the module defaults to the one built
# there, and may be one built from any other tree. Needs valgrind, which scripts/velmaro.sh installs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
module="" block=256 build=""
while [ $# -gt 0 ]; do
    case "$1" in
        --module) module="$(realpath "$2")"; shift 2 ;;
        --block)  block="$2"; shift 2 ;;
        -*)       echo "usage: $0 [--module path/to/Velmaro.vst3] [--block N] [build folder]" >&2; exit 2 ;;
        *)        build="$1"; shift ;;
    esac
done
build="${build:-${VELMARO_BUILD_DIR:-$here/build}}"
module="${module:-$build/Velmaro_artefacts/Release/VST3/Velmaro.vst3}"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" --target VelmaroPluginCost > /dev/null

# One output per module and block size, so that several can run at once.
mkdir -p "$build/bench/callgrind"
out="$build/bench/callgrind/$block-$(printf '%s' "$module" | cksum | cut -d' ' -f1).out"
echo "module $module"
valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='juce::VST3PluginInstance::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)' \
    "$build/bench/VelmaroPluginCost_artefacts/Release/VelmaroPluginCost" "$module" "$block" 2> "$out.log" | tee "$out.stdout"

samples="$(sed -n 's/^samples \([0-9]*\).*/\1/p' "$out.stdout")"
callgrind_annotate --inclusive=no --threshold=100 "$out" 2> /dev/null | awk -v n="$samples" '
    /^ *[0-9,]+ .*PROGRAM TOTALS/ { gsub (",", "", $1); printf "%.0f instructions per input sample\n", $1 / n; next }
    /^ *[0-9,]+ \(/ { v = $1; gsub (",", "", v); if (v / n < 0.5) next; sub (/^ *[0-9,]+ \([^)]*\) */, ""); sub (/ \[.*$/, ""); sub (/^[^:]*:/, ""); gsub (/\(anonymous namespace\)::/, ""); printf "%8.1f  %s\n", v / n, substr ($0, 1, 110) }'
