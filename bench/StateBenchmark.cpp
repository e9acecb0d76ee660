// Cost of a saved state's load, and of the save after it, for the largest state the reader
// accepts, the refused one it reads furthest, and the hostile states of the tests' table
// whose cost grew with their size, as a damaged or hostile preset can hand them to a host.

#include "StateCases.h"
#include "engine/ZelkProcessor.h"

#include <benchmark/benchmark.h>

#include <map>

namespace
{
    const juce::MemoryBlock& blockFor (const std::string& name)
    {
        static const auto blocks = []
        {
            std::map<std::string, juce::MemoryBlock> result;
            for (const auto& row : state_cases::all())
            {
                juce::MemoryBlock block;
                juce::MemoryOutputStream out (block, false);
                out.writeInt (0x21324356);
                out.writeInt (static_cast<int> (row.text.size()));
                out.write (row.text.data(), row.text.size());
                out.writeByte (0);
                out.flush();
                result.emplace (row.name, block);
            }
            return result;
        }();
        return blocks.at (name);
    }

    void load (benchmark::State& state, const char* name)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        const auto& block = blockFor (name);
        ZelkProcessor processor;

        for (auto _ : state)
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        state.counters["bytes"] = static_cast<double> (block.getSize());
    }

    // The save a host makes after the load, as it does for every project save and autosave.
    void saveAfterLoad (benchmark::State& state, const char* name)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        const auto& block = blockFor (name);
        ZelkProcessor processor;
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        juce::MemoryBlock saved;
        for (auto _ : state)
            processor.getStateInformation (saved);

        state.counters["bytes"] = static_cast<double> (saved.getSize());
    }
}

#define VELMARO_STATE_BENCHMARKS(label, name)                                          \
 BENCHMARK_CAPTURE (load, label, name)->Unit (benchmark::kMillisecond)->MinTime (0.2); \
 BENCHMARK_CAPTURE (saveAfterLoad, label, name)->Unit (benchmark::kMillisecond)->MinTime (0.2);

VELMARO_STATE_BENCHMARKS (largestAccepted, "largest accepted")
VELMARO_STATE_BENCHMARKS (worstRefused, "a text of the bound cut at its last byte")
VELMARO_STATE_BENCHMARKS (attributes40000, "40000 attributes")
VELMARO_STATE_BENCHMARKS (references500000, "500000 references in a value")
VELMARO_STATE_BENCHMARKS (shadowedChildren80000, "80000 shadowed children before 240000 others")
VELMARO_STATE_BENCHMARKS (millionSiblings, "a million siblings")
