// Saved states from damaged or foreign project files: whatever text a value holds, every
// parameter keeps a legal value and the audio after the load stays finite.

#include "StateCases.h"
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

    // Loads on a thread whose stack is 1 MB, the default for a Windows host's main thread.
    class LoadOnSmallStack : public juce::Thread
    {
    public:
        LoadOnSmallStack (ZelkProcessor& p, const juce::MemoryBlock& b)
            : juce::Thread ("state load", 1 << 20), processor (p), block (b) {}

        void run() override { processor.setStateInformation (block.getData(), static_cast<int> (block.getSize())); }

    private:
        ZelkProcessor& processor;
        const juce::MemoryBlock& block;
    };

    void loadOnSmallStack (ZelkProcessor& processor, const juce::MemoryBlock& block)
    {
        LoadOnSmallStack loader (processor, block);
        ASSERT_TRUE (loader.startThread());
        ASSERT_TRUE (loader.waitForThreadToExit (60000));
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
        const auto block = state_cases::blockWithText (text);
        auto processor = makePreparedProcessor (44100.0, 512);
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        for (auto* parameter : processor->getParameters())
            EXPECT_TRUE (parameter->getValue() >= 0.0f && parameter->getValue() <= 1.0f) << ::testing::PrintToString (text);
    }
}

// Nesting a few levels below a parameter's element is still a state like any other: it
// loads, and the next save writes the nested elements again.
TEST (RobustnessState, ShallowNestingStillLoads)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS><PARAM id=\"amount\" value=\"10\">"
                             "<a><b><c><d><e k=\"&lt;f&gt;\"/></d></c></b></a><!-- <g><h> --></PARAM></PARAMS>";
    ZelkProcessor processor;
    loadOnSmallStack (processor, state_cases::blockWithText (text));
    EXPECT_FLOAT_EQ (getParameter (processor, ParamIds::amount), 10.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto savedText = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
    EXPECT_TRUE (savedText.contains ("<a><b><c><d><e k=\"&lt;f&gt;\"/></d></c></b></a>")) << savedText;
}

// Every case of the shared table, loaded on a host's small stack: a refused text changes
// nothing, and one that loads applies its values. The AddressSanitizer build runs these too.
TEST (RobustnessState, HostileTextsAreRefusedOrLoadOnASmallStack)
{
    for (const auto& row : state_cases::all())
    {
        ZelkProcessor processor;
        setParameter (processor, ParamIds::amount, 70.0f);
        const auto treeBefore = processor.apvts.copyState().toXmlString();

        loadOnSmallStack (processor, state_cases::blockWithText (row.text));

        if (row.loads)
        {
            EXPECT_FLOAT_EQ (getParameter (processor, ParamIds::amount), 10.0f) << row.name;
        }
        else
        {
            EXPECT_FLOAT_EQ (getParameter (processor, ParamIds::amount), 70.0f) << row.name;
            EXPECT_EQ (processor.apvts.copyState().toXmlString(), treeBefore) << row.name;
        }
    }
}
