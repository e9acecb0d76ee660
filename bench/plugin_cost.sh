#!/usr/bin/env bash
# Instructions per input sample that Velmaro.vst3 spends in processBlock, counted by callgrind
# through a real VST3 host on 10 s of a band-limited sawtooth at 44.1 kHz in blocks of 256,
# with the heaviest functions below it.
#   bash bench/plugin_cost.sh [build folder]       (default: build/; needs valgrind, which
#                                                   scripts/velmaro.sh installs)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VELMARO_BUILD_DIR:-$here/build}}"
out="$build/bench/callgrind.out"

[ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j"$(nproc)" --target VelmaroPluginCost > /dev/null
valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
    --toggle-collect='juce::VST3PluginInstance::processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&)' \
    "$build/bench/VelmaroPluginCost_artefacts/Release/VelmaroPluginCost" 2> "$out.log" | tee "$out.stdout"

samples="$(sed -n 's/^samples \([0-9]*\).*/\1/p' "$out.stdout")"
callgrind_annotate --inclusive=no "$out" 2> /dev/null | awk -v n="$samples" '
    /^ *[0-9,]+ .*PROGRAM TOTALS/ { gsub (",", "", $1); printf "%.0f instructions per input sample\n", $1 / n; next }
    /^ *[0-9,]+ \(/ && shown < 12 { v = $1; gsub (",", "", v); sub (/^ *[0-9,]+ \([^)]*\) */, ""); sub (/ \[.*$/, ""); printf "%8.1f  %s\n", v / n, substr ($0, 1, 100); ++shown }'
