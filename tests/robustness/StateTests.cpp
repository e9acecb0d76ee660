// Saved states from damaged or foreign project files: whatever text a value holds, every
// parameter keeps a legal value and the audio after the load stays finite.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

    std::vector<std::string> illegal, nonFiniteAudio;
    for (const char* id : ids)
        for (const char* text : texts)
        {
            auto processor = makePreparedProcessor (44100.0, 512);
            const auto state = stateWith (id, text);
            processor->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

            const auto name = std::string (id) + "=\"" + text + "\"";
            const float value = processor->apvts.getParameter (id)->getValue();
            const float raw = processor->apvts.getRawParameterValue (id)->load();
            if (! (std::isfinite (value) && value >= 0.0f && value <= 1.0f && std::isfinite (raw)))
                illegal.push_back (name + " (" + std::to_string (raw) + ")");
            if (! outputStaysFinite (*processor))
                nonFiniteAudio.push_back (name);
        }

    EXPECT_TRUE (illegal.empty()) << "parameters left without a legal value: " << ::testing::PrintToString (illegal);
    EXPECT_TRUE (nonFiniteAudio.empty()) << "states after which the output is not finite: " << ::testing::PrintToString (nonFiniteAudio);
}

// A block whose text ends inside a UTF-8 sequence, as a truncated or damaged file can: the
// load must not read past the block (shown by the AddressSanitizer build) and must leave the
// parameters legal.
TEST (RobustnessState, TextEndingInsideAUtf8SequenceIsReadSafely)
{
    const std::string texts[] {
        "<S>\xff",
        "<PARAMS><PARAM id=\"amount\" value=\"50\"/>\xf0\x9f",
        "<PARAMS><PARAM id=\"amount\" value=\"\xe2\x82",
    };

    for (const auto& text : texts)
    {
        juce::MemoryBlock block;
        const auto magic = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (0x21324356));
        const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (text.size()));
        block.append (&magic, 4);
        block.append (&length, 4);
        block.append (text.data(), text.size());

        auto processor = makePreparedProcessor (44100.0, 512);
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        for (auto* parameter : processor->getParameters())
            EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f) << ::testing::PrintToString (text);
    }
}
