// Saved states from damaged or foreign project files: whatever text a value holds, every
// parameter keeps a legal value and the audio after the load stays finite.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_helpers;

namespace
{
    juce::MemoryBlock stateWith (const juce::String& id, const juce::String& valueText)
    {
        juce::XmlElement root ("PARAMS");
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", valueText);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    bool outputStaysFinite (ZelkProcessor& processor)
    {
        const auto voice = harmonicTone (220.0, 44100.0, 44100, { 0.4f, 0.2f, 0.1f });
        const auto output = render (processor, voice, 512);
        for (float v : output)
            if (! std::isfinite (v))
                return false;
        return true;
    }
}

// One parameter of each kind, float, choice and switch, and grid flags.
TEST (RobustnessState, NonNumericValueTextsLeaveEveryParameterLegal)
{
    const char* ids[] { ParamIds::speed, ParamIds::amount, ParamIds::mix, ParamIds::tuning, ParamIds::vibrato,
                        ParamIds::maqam, ParamIds::root, ParamIds::lowlat, "s3", "b5" };
    const char* texts[] { "nan", "-nan", "inf", "-inf", "1e39", "-1e39", "abc", "" };

    for (const char* id : ids)
        for (const char* text : texts)
        {
            auto processor = makePreparedProcessor (44100.0, 512);
            const auto state = stateWith (id, text);
            processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

            const float value = processor->apvts.getParameter (id)->getValue();
            EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f)
                << id << " = \"" << text << "\" gives the normalised value " << value;
            EXPECT_TRUE (std::isfinite (processor->apvts.getRawParameterValue (id)->load()))
                << id << " = \"" << text << "\" gives a raw value that is not a number";
            EXPECT_TRUE (outputStaysFinite (*processor)) << id << " = \"" << text << "\"";
        }
}
