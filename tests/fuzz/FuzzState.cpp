// Any bytes a host or a damaged project file may hand to setStateInformation: nothing
// crashes, a refused block changes nothing, a parameter the block does not name keeps its
// value, every value stays in range, and audio after the load stays finite.

#include "FuzzSupport.h"

#include "engine/ZelkProcessor.h"

#include <cmath>
#include <functional>
#include <vector>

namespace
{
    std::vector<float> parameterValues (ZelkProcessor& processor)
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }

    // Moves every parameter to a legal value away from its default, so that "kept its value"
    // is visible.
    void setDistinctValues (ZelkProcessor& processor)
    {
        int i = 0;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto wanted = static_cast<float> ((i++ * 37) % 101) / 100.0f;
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (wanted)));
            }
    }

    bool isNamedBy (const juce::ValueTree& tree, const juce::String& id)
    {
        for (const auto& child : tree)
            if (child.getProperty ("id").toString() == id)
                return true;
        return false;
    }

    void checkAudioStaysFinite (ZelkProcessor& processor)
    {
        processor.prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 8; ++block)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.03f * static_cast<float> (block * 512 + i)));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)), "block %d, sample %d after a load", block, i);
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzing::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (1 << 20))
        return 0;

    ZelkProcessor processor;
    setDistinctValues (processor);
    const auto before = parameterValues (processor);

    processor.setStateInformation (data, static_cast<int> (size));
    const auto after = parameterValues (processor);

    for (size_t i = 0; i < after.size(); ++i)
        FUZZ_CHECK (std::isfinite (after[i]) && after[i] >= 0.0f && after[i] <= 1.0f,
                    "parameter %d holds %g", static_cast<int> (i), static_cast<double> (after[i]));

    const auto xml = ZelkProcessor::isSafeToParse (data, static_cast<int> (size))
                         ? juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size))
                         : nullptr;
    const auto tree = xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
    const auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        if (withId == nullptr || (tree.isValid() && isNamedBy (tree, withId->paramID)))
            continue;
        FUZZ_CHECK (std::equal_to<> {}(after[static_cast<size_t> (i)], before[static_cast<size_t> (i)]),
                    "%s changed from %g to %g though the block does not name it", withId->paramID.toRawUTF8(),
                    static_cast<double> (before[static_cast<size_t> (i)]), static_cast<double> (after[static_cast<size_t> (i)]));
    }

    // What was loaded saves and loads again to the same values, whenever the framework's own
    // reader takes back what its writer wrote (element or attribute names that are not XML
    // names, which its reader accepted on the way in, are written out as text it refuses).
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    if (juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize())) == nullptr)
    {
        checkAudioStaysFinite (processor);
        return 0;
    }

    ZelkProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto again = parameterValues (reloaded);
    for (size_t i = 0; i < after.size(); ++i)
        FUZZ_CHECK (std::equal_to<> {}(again[i], after[i]), "parameter %d reloads as %g, saved as %g", static_cast<int> (i),
                    static_cast<double> (again[i]), static_cast<double> (after[i]));

    checkAudioStaysFinite (processor);
    return 0;
}
