// Saved states through the built VST3, as a host hands them over: hostile texts on a host's
// small stack, loads that save back the same bytes, and the state restoration check of a
// plug-in validator with random values.

#include "PluginHost.h"
#include "StateCases.h"

using namespace plugin_host;

namespace
{
    juce::MemoryBlock hostState (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        return state;
    }

    bool loadOnSmallStack (juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
    {
        const auto state = hostStateFor (pluginState);
        return runOnSmallStack ([&]
                                {
                                    instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                                });
    }

    void setRandomValues (juce::AudioPluginInstance& instance, juce::Random& random)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter != instance.getBypassParameter())
                parameter->setValue (random.nextFloat());
    }

    std::string textOf (const juce::MemoryBlock& block)
    {
        return block.getSize() > 9 ? std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9) : std::string();
    }
}

TEST (Vst3HostState, HostileTextsAreRefusedOrLoadOnASmallStack)
{
    Host host;
    auto instance = host.create (44100.0, 512);
    auto other = host.create (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_NE (other, nullptr);
    auto* correction = findParameter (*instance, "Correction");
    juce::Random random (17);

    for (const auto& row : state_cases::all())
    {
        correction->setValue (0.7f);
        const auto before = hostState (*instance);

        ASSERT_TRUE (loadOnSmallStack (*instance, state_cases::blockWithText (row.text))) << row.name << ": the load did not finish";

        if (! row.loads)
        {
            EXPECT_TRUE (hostState (*instance) == before) << row.name;
            EXPECT_FLOAT_EQ (correction->getValue(), 0.7f) << row.name;
            continue;
        }

        EXPECT_NEAR (correction->getValue(), 0.1f, 1.0e-6f) << row.name;

        // What it saves loads again into a plug-in holding other values, which saves the same.
        const auto saved = pluginStateIn (hostState (*instance));
        setRandomValues (*other, random);
        ASSERT_TRUE (loadOnSmallStack (*other, saved)) << row.name;
        const auto again = pluginStateIn (hostState (*other));
        EXPECT_TRUE (again == saved) << row.name << ": saved " << saved.getSize() << " bytes, then " << again.getSize();
    }
}

// A child without a value, with a value that is no number or lies between a switch's ends,
// given twice or as binary: whatever the plug-in held before, the load gives one tree.
TEST (Vst3HostState, LoadThenSaveGivesTheSameBytesWhateverWasHeld)
{
    Host host;
    auto fresh = host.create (44100.0, 512);
    ASSERT_NE (fresh, nullptr);
    const auto saved = juce::String (textOf (pluginStateIn (hostState (*fresh))));
    ASSERT_TRUE (saved.contains ("<PARAM id=\"s3\" value=\"0.0\"/>")) << saved;

    const std::pair<const char*, const char*> edits[] {
        { "<PARAM id=\"s3\" value=\"0.0\"/>", "<PARAM id=\"s3\"/>" },
        { "<PARAM id=\"s2\" value=\"1.0\"/>", "<PARAM id=\"s2\" value=\"nan\"/>" },
        { "<PARAM id=\"lowlat\" value=\"0.0\"/>", "<PARAM id=\"lowlat\" value=\"0.7\"/>" },
        { "<PARAM id=\"amount\" value=\"100.0\"/>", "<PARAM id=\"amount\" value=\"33.33333\"/><PARAM id=\"amount\" value=\"12.34\"/>" },
        { "<PARAM id=\"mix\" value=\"100.0\"/>", "<PARAM id=\"mix\" base64:value=\"AAAA\" value=\"20\"/>" },
    };

    juce::Random random (23);
    for (const auto& [from, to] : edits)
    {
        ASSERT_TRUE (saved.contains (from)) << from;
        const auto text = saved.replace (from, to).toStdString();

        std::vector<std::string> results;
        for (int held = 0; held < 3; ++held)
        {
            auto instance = host.create (44100.0, 512);
            if (held > 0)
                setRandomValues (*instance, random);
            ASSERT_TRUE (loadOnSmallStack (*instance, state_cases::blockWithText (text))) << to;
            results.push_back (textOf (pluginStateIn (hostState (*instance))));
        }

        EXPECT_EQ (results[1], results[0]) << to;
        EXPECT_EQ (results[2], results[0]) << to;
    }
}

// A validator's state restoration check, strict, repeated and with random values (seed
// 0x1234567): every parameter set at random, the state saved, then each parameter in turn
// moved to another random value and the state restored; each must read back what it held
// when the state was saved, and the state saved at the end must be the one set.
TEST (Vst3HostState, RestoresRandomValuesAsSaved)
{
    Host host;
    auto instance = host.create (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    juce::Random random (0x1234567);

    for (int repeat = 0; repeat < 3; ++repeat)
    {
        setRandomValues (*instance, random);
        const auto state = hostState (*instance);

        for (auto* parameter : instance->getParameters())
        {
            if (parameter == instance->getBypassParameter() || ! parameter->isAutomatable())
                continue;

            const auto held = parameter->getValue();
            parameter->setValue (random.nextFloat());
            instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            EXPECT_NEAR (parameter->getValue(), held, 0.1f) << parameter->getName (100) << " not restored";
        }

        EXPECT_EQ (hostState (*instance), state) << "the state saved after restoring differs from the one set";
    }
}
