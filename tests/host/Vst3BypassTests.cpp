// The host's bypass of the built VST3: the plug-in keeps its latency, fades instead of
// clicking, and keeps tracking the pitch while bypassed.

#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
    constexpr int blockSize = 256;

    // A host's switch of a parameter, made before the sample at which it takes effect.
    struct Switch
    {
        size_t at;
        juce::AudioProcessorParameter* parameter;
        bool on;
    };

    struct Stereo
    {
        std::vector<float> left, right;
    };

    // Renders the input in blocks that end at every switch, the switches made between blocks.
    Stereo render (juce::AudioPluginInstance& instance, const Stereo& input, const std::vector<Switch>& switches)
    {
        Stereo output;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto next = switches.begin();
        for (size_t start = 0; start < input.left.size();)
        {
            for (; next != switches.end() && next->at <= start; ++next)
                next->parameter->setValueNotifyingHost (next->on ? 1.0f : 0.0f);

            auto end = std::min (input.left.size(), start + static_cast<size_t> (blockSize));
            if (next != switches.end())
                end = std::min (end, next->at);

            const auto n = static_cast<int> (end - start);
            buffer.setSize (2, n, false, false, true);
            juce::FloatVectorOperations::copy (buffer.getWritePointer (0), input.left.data() + start, n);
            juce::FloatVectorOperations::copy (buffer.getWritePointer (1), input.right.data() + start, n);
            instance.processBlock (buffer, midi);
            output.left.insert (output.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            output.right.insert (output.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
            start = end;
        }
        return output;
    }

    // A sung-like tone 53 cents sharp of E, so that a plug-in correcting to E changes it.
    Stereo sharpTone (double rate, size_t length)
    {
        Stereo tone { std::vector<float> (length), std::vector<float> (length) };
        for (size_t i = 0; i < length; ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * 340.0 * static_cast<double> (i) / rate;
            tone.left[i] = static_cast<float> (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase));
            tone.right[i] = static_cast<float> (0.3 * std::sin (phase + 0.7));
        }
        return tone;
    }

    std::unique_ptr<juce::AudioPluginInstance> correctingToE (plugin_host::Host& host, double rate)
    {
        auto instance = host.create (rate, blockSize);
        if (instance == nullptr)
            return instance;

        instance->prepareToPlay (rate, blockSize);
        for (int i = 0; i < 24; ++i)
            plugin_host::findParameter (*instance, "Deg " + juce::String (50 * i))->setValueNotifyingHost (i == 0 ? 1.0f : 0.0f);
        return instance;
    }

    float largestStep (const std::vector<float>& signal, size_t from, size_t to)
    {
        float largest = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
            largest = std::max (largest, std::abs (signal[i] - signal[i - 1]));
        return largest;
    }
}

// Bypassed, every output channel is the mono mix of the input delayed by the latency reported
// at that moment, sample for sample, through a switch of the low-latency mode.
TEST (Vst3Bypass, OutputIsTheInputDelayedByTheReportedLatency)
{
    struct Case
    {
        double rate;
        int normal, low;
    };
    const Case cases[] { { 44100.0, 822, 403 }, { 48000.0, 886, 433 } };

    plugin_host::Host host;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        auto instance = correctingToE (host, c.rate);
        ASSERT_NE (instance, nullptr);
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        auto* lowLatency = plugin_host::findParameter (*instance, "Low Latency");

        const size_t modeSwitch = 20000, end = 40000;
        const auto input = sharpTone (c.rate, end);
        const auto output = render (*instance, input, { { 0, bypass, true }, { modeSwitch, lowLatency, true } });
        plugin_host::deliverHostMessages();
        EXPECT_EQ (instance->getLatencySamples(), c.low);

        int wrong = 0;
        for (size_t i = 0; i < end; ++i)
        {
            const auto latency = static_cast<size_t> (i < modeSwitch ? c.normal : c.low);
            const float expected = i < latency ? 0.0f : (input.left[i - latency] + input.right[i - latency]) * 0.5f;
            wrong += std::equal_to<float> {}(output.left[i], expected) && std::equal_to<float> {}(output.right[i], expected) ? 0 : 1;
        }
        EXPECT_EQ (wrong, 0) << "samples that are not the input delayed by " << c.normal << ", then by " << c.low;

        instance->releaseResources();
    }
}

// A switch either way fades between the corrected and the delayed input: no sample-to-sample
// step around it exceeds the input's own largest step by more than a quarter (the corrected
// tone alone steps less, as it is lower). A hard switch between the two steps by up to 1.4.
TEST (Vst3Bypass, ASwitchFadesWithoutAStep)
{
    constexpr double rate = 44100.0;
    plugin_host::Host host;
    auto instance = correctingToE (host, rate);
    ASSERT_NE (instance, nullptr);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    const std::vector<Switch> switches { { 30000, bypass, true }, { 37100, bypass, false }, { 45333, bypass, true }, { 52017, bypass, false } };
    const auto input = sharpTone (rate, 60000);
    const auto output = render (*instance, input, switches);

    std::vector<float> mono (input.left.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (input.left[i] + input.right[i]) * 0.5f;
    const float inputStep = largestStep (mono, 0, mono.size());

    for (const auto& s : switches)
    {
        const float step = largestStep (output.left, s.at - 500, s.at + 1000);
        EXPECT_LE (step, 1.25f * inputStep) << "around the switch at " << s.at;
    }
}

// The engine keeps listening while bypassed: once the fade back is over, the output is that of
// a plug-in that was never bypassed, corrected from the first sample on.
TEST (Vst3Bypass, SwitchingBackStartsFromTheTrackedPitch)
{
    constexpr double rate = 44100.0;
    constexpr size_t switchBack = 44100, fadeOver = switchBack + 441, end = switchBack + 8000; // the fade takes 5 ms
    plugin_host::Host host;
    auto bypassed = correctingToE (host, rate);
    auto never = correctingToE (host, rate);
    ASSERT_NE (bypassed, nullptr);
    ASSERT_NE (never, nullptr);
    auto* bypass = bypassed->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    const auto input = sharpTone (rate, end);
    const auto output = render (*bypassed, input, { { 0, bypass, true }, { switchBack, bypass, false } });
    const auto reference = render (*never, input, { { switchBack, never->getBypassParameter(), false } }); // the same blocks

    int differing = 0;
    for (size_t i = fadeOver; i < end; ++i)
        differing += std::equal_to<float> {}(output.left[i], reference.left[i]) ? 0 : 1;
    EXPECT_EQ (differing, 0);
}
