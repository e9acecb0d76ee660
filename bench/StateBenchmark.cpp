// Cost of loading a saved state whose one child carries 40,000 attributes, as a damaged or
// hostile preset can: the processor's whole load, and beside it the framework's own part of
// it (reading the block, building the tree, installing it) for comparison.

#include "engine/ZelkProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
    constexpr int attributeCount = 40000;

    enum class Attributes
    {
        oneNameRepeated, // a="1" forty thousand times
        distinctNames    // a0="1" a1="1" ... a39999="1"
    };

    juce::MemoryBlock stateWithManyAttributes (Attributes kind)
    {
        juce::MemoryOutputStream text;
        text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"amount\" value=\"50\"";
        for (int i = 0; i < attributeCount; ++i)
        {
            text << " a";
            if (kind == Attributes::distinctNames)
                text << i;
            text << "=\"1\"";
        }
        text << "/></PARAMS>";

        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (text.getDataSize()));
        out.write (text.getData(), text.getDataSize());
        out.writeByte (0);
        out.flush();
        return block;
    }

    void loadState (benchmark::State& state, Attributes kind, bool frameworkAlone)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        const auto block = stateWithManyAttributes (kind);
        const auto size = static_cast<int> (block.getSize());
        ZelkProcessor processor;

        for (auto _ : state)
        {
            if (frameworkAlone)
            {
                if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), size))
                    processor.apvts.replaceState (juce::ValueTree::fromXml (*xml));
            }
            else
            {
                processor.setStateInformation (block.getData(), size);
            }
        }

        state.counters["bytes"] = static_cast<double> (size);
        state.SetLabel (frameworkAlone ? "framework alone" : "processor");
    }
}

BENCHMARK_CAPTURE (loadState, oneNameRepeated, Attributes::oneNameRepeated, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadState, oneNameRepeatedFramework, Attributes::oneNameRepeated, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadState, distinctNames, Attributes::distinctNames, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadState, distinctNamesFramework, Attributes::distinctNames, true)->Unit (benchmark::kMillisecond);
