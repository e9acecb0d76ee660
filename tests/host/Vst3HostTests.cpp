// Loads the built VST3 through JUCE's own VST3 hosting code and checks what a host sees.

#include "PluginHost.h"

#include <cmath>

using namespace plugin_host;

namespace
{
    // The value passed on is normalised, so on and off are the two ends of the range. The ASSERT
    // leaves only this helper, not the calling test: a wrong name is reported as a failure and the
    // test carries on with nothing switched.
    void setBool (juce::AudioPluginInstance& instance, const juce::String& name, bool on)
    {
        auto* p = findParameter (instance, name);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    // Feeds one signal to both channels and returns channel 0. Processing is in place, so the
    // output is read from the same buffer that held the input. 8000 samples in blocks of 256 give
    // 31 full blocks and a last one of 64.
    std::vector<float> renderMono (juce::AudioPluginInstance& instance, const std::vector<float>& input, int blockSize)
    {
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (size_t start = 0; start < input.size(); start += static_cast<size_t> (blockSize))
        {
            const auto n = static_cast<int> (std::min (static_cast<size_t> (blockSize), input.size() - start));
            // The last argument keeps the memory allocated for a full block, so a short final
            // block changes only the length the plug-in is given.
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), input.data() + start, n);
            instance.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        return output;
    }
}

TEST (Vst3Host, DescribesThePlugin)
{
    Host host;
    const auto& d = host.description;
    EXPECT_EQ (d.name, "Velmaro");
    EXPECT_EQ (d.manufacturerName, "DorvaniAudio");
    EXPECT_EQ (d.version, "1.4.3");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.category, "Fx|Pitch Shift");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Vst3Host, ParametersAsTheHostSeesThem)
{
    Host host;
    auto instance = host.create (44100.0, 512);
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 59);

    const char* names[] { "Maqam", "Root Note", "Correction", "Retune Speed", "Mix", "Tuning",
                          "Root Half-flat", "Low Latency", "Vibrato", "Formant Shift" };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (parameters[i]->getName (100), names[i]);
    // Two runs of 24 follow the ten names above: the Deg switches at 10 to 33 and the numbered
    // Bypass switches at 34 to 57. Deg 100 is i = 2 and so sits at index 12. A parameter inserted
    // earlier shifts the indices used from there on.
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ (parameters[10 + i]->getName (100), "Deg " + juce::String (50 * i));
        EXPECT_EQ (parameters[34 + i]->getName (100), "Bypass " + juce::String (50 * i));
    }
    EXPECT_EQ (parameters[58]->getName (100), "Bypass");

    EXPECT_EQ (parameters[3]->getCurrentValueAsText(), "4 ms");
    EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "E");
    EXPECT_FLOAT_EQ (parameters[12]->getValue(), 1.0f); // Deg 100, in the default scale
}

TEST (Vst3Host, LatencyAndDelayedAudio)
{
    Host host;
    auto instance = host.create (44100.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 256);
    deliverHostMessages();
    EXPECT_EQ (instance->getLatencySamples(), 822);

    // An empty grid leaves the pitch alone: the plug-in is then a pure delay.
    for (int i = 0; i < 24; ++i)
        setBool (*instance, "Deg " + juce::String (50 * i), false);

    std::vector<float> input (8000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * static_cast<float> (std::sin (0.0371 * static_cast<double> (i)));

    const auto output = renderMono (*instance, input, 256);
    // The silence must be exact: 822 samples of delay plus nine more before the first output.
    // Output 831 is therefore compared with input[9], and the first nine input samples are never
    // heard.
    for (int i = 0; i < 831; ++i)
        ASSERT_EQ (output[static_cast<size_t> (i)], 0.0f) << i;
    for (int i = 831; i < 8000; ++i)
        ASSERT_NEAR (output[static_cast<size_t> (i)], input[static_cast<size_t> (i - 822)], 1.0e-5f) << i;

    // The switch takes effect while audio is processed, so a few blocks must run before the
    // message loop can deliver the new latency. Reading it any earlier could still give 822.
    setBool (*instance, "Low Latency", true);
    renderMono (*instance, std::vector<float> (512, 0.0f), 256);
    deliverHostMessages();
    EXPECT_EQ (instance->getLatencySamples(), 403);

    instance->releaseResources();
}

TEST (Vst3Host, StateRoundTrip)
{
    Host host;
    auto source = host.create (48000.0, 512);
    ASSERT_NE (source, nullptr);
    findParameter (*source, "Correction")->setValueNotifyingHost (0.25f);
    findParameter (*source, "Maqam")->setValueNotifyingHost (1.0f);
    setBool (*source, "Deg 0", true);
    setBool (*source, "Bypass 1150", true);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    ASSERT_GT (state.getSize(), 9u);

    auto target = host.create (48000.0, 512);
    target->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // The target is a fresh instance, so what it shares with the changed source beyond the
    // defaults must have come through the state. Index 58, the plain Bypass, is left out of the
    // comparison.
    for (int i = 0; i < 58; ++i)
        EXPECT_FLOAT_EQ (target->getParameters()[i]->getValue(), source->getParameters()[i]->getValue())
            << source->getParameters()[i]->getName (100);
}
