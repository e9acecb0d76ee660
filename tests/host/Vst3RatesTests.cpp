// The built VST3 at every common rate from 8 to 192 kHz, in blocks of 1 to 16384 samples and
// in blocks whose size changes from call to call, as hosts deliver them.

#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
    // The three tests here loop over these rates, and the expected latencies are computed from the
    // rate instead of being listed. A rate added here is covered by all of them.
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    constexpr int warmUpBeyondLatency = 9; // the interpolator's history before the first output

    // The cast drops the fraction of the rate-dependent part before the fixed 96 is added. At
    // 44100 Hz, 726.35 becomes 726 and the sum is 822; at 8000 Hz, 131.76 becomes 131 and the sum
    // is 227.
    int normalLatency (double rate) { return 96 + static_cast<int> (rate / 85.0 * 1.4); }
    // Truncated in the same way: 44100 / 130 gives 339, so 403 in all.
    int lowLatency (double rate) { return 64 + static_cast<int> (rate / 130.0); }

    juce::AudioProcessorParameter& parameterNamed (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        if (auto* p = plugin_host::findParameter (instance, name))
            return *p;
        // ADD_FAILURE marks the test failed but lets it run on. A reference must still be
        // returned, so the first parameter stands in, and later results of that test mean nothing.
        ADD_FAILURE() << "no parameter " << name;
        return *instance.getParameters()[0];
    }

    void setSwitch (juce::AudioPluginInstance& instance, const juce::String& name, bool on)
    {
        parameterNamed (instance, name).setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    // Only the given grid steps (in 50-cent units from the root) stay in the scale.
    void keepOnlySteps (juce::AudioPluginInstance& instance, std::initializer_list<int> steps)
    {
        // Writes all 24 switches, off as well as on, so the result does not depend on the earlier
        // grid. The names run from "Deg 0" to "Deg 1150"; an empty list turns every step off.
        for (int i = 0; i < 24; ++i)
            setSwitch (instance, "Deg " + juce::String (50 * i), std::find (steps.begin(), steps.end(), i) != steps.end());
    }

    // Renders a mono signal on both channels in blocks whose sizes repeat the given pattern.
    std::vector<float> render (juce::AudioPluginInstance& instance, const std::vector<float>& input, const std::vector<int>& sizes)
    {
        std::vector<float> output;
        output.reserve (input.size());
        // Allocated at the largest size of the pattern, so the setSize in the loop can shrink and
        // regrow it without reallocating. The pattern must not be empty, and needs a positive size
        // for the loop to advance.
        juce::AudioBuffer<float> buffer (2, *std::max_element (sizes.begin(), sizes.end()));
        juce::MidiBuffer midi;
        size_t start = 0;
        for (size_t block = 0; start < input.size(); ++block)
        {
            const auto wanted = static_cast<size_t> (sizes[block % sizes.size()]);
            // The last block is cut to what is left, so the output is exactly as long as the
            // input.
            const auto n = static_cast<int> (std::min (wanted, input.size() - start));
            buffer.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), input.data() + start, n);
            instance.processBlock (buffer, midi);
            // Both channels were given the same signal, and the left one alone is kept.
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            start += static_cast<size_t> (n);
        }
        return output;
    }

    std::vector<float> harmonicTone (double hz, double rate, int length)
    {
        std::vector<float> tone (static_cast<size_t> (length));
        for (size_t i = 0; i < tone.size(); ++i)
        {
            const double phase = juce::MathConstants<double>::twoPi * hz * static_cast<double> (i) / rate;
            tone[i] = static_cast<float> (0.4 * std::sin (phase) + 0.2 * std::sin (2.0 * phase) + 0.1 * std::sin (3.0 * phase));
        }
        return tone;
    }

    // The peak of a Hann-windowed DFT between two frequencies, found by a coarse scan and then
    // golden-section search on the magnitude; independent of anything inside the plug-in.
    double estimateFrequency (const float* samples, int count, double rate, double lowHz, double highHz)
    {
        // The window fades both ends to zero, so that the tone's other harmonics leak little into
        // the searched band. Needs at least two samples, as count - 1 is a divisor.
        std::vector<double> windowed (static_cast<size_t> (count));
        for (int i = 0; i < count; ++i)
            windowed[static_cast<size_t> (i)] = samples[i] * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (count - 1)));

        const auto magnitude = [&] (double hz)
        {
            double re = 0.0, im = 0.0;
            const double step = juce::MathConstants<double>::twoPi * hz / rate;
            for (int i = 0; i < count; ++i)
            {
                re += windowed[static_cast<size_t> (i)] * std::cos (step * i);
                im -= windowed[static_cast<size_t> (i)] * std::sin (step * i);
            }
            // The squared magnitude peaks at the same frequency, so no root is taken.
            return re * re + im * im;
        };

        constexpr int scanPoints = 64;
        double best = lowHz;
        double bestMagnitude = -1.0;
        // Both ends are included, which makes 65 points. They must lie closer together than the
        // width of the spectral peak, or the scan could step over it.
        for (int k = 0; k <= scanPoints; ++k)
        {
            const double hz = lowHz + (highHz - lowHz) * k / scanPoints;
            const double m = magnitude (hz);
            if (m > bestMagnitude)
            {
                bestMagnitude = m;
                best = hz;
            }
        }

        const double spacing = (highHz - lowHz) / scanPoints;
        // The peak lies between the neighbours of the best point, so the search starts two
        // spacings wide. It can reach one spacing past the given band when the best point is an
        // end.
        double a = best - spacing, b = best + spacing;
        const double golden = 0.5 * (std::sqrt (5.0) - 1.0);
        // Each pass keeps about 0.618 of the interval. After 40 passes a bracket of 1.2 Hz is down
        // to some 5e-9 Hz, far below the tolerance of the test.
        for (int iteration = 0; iteration < 40; ++iteration)
        {
            const double c = b - golden * (b - a), d = a + golden * (b - a);
            if (magnitude (c) > magnitude (d))
                b = d;
            else
                a = c;
        }
        return 0.5 * (a + b);
    }

    // Positive when hz is sharp of the reference: 340 Hz against 329.63 Hz gives about 53.6.
    double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }
}

TEST (Vst3Rates, LatencyFollowsTheRateInBothModes)
{
    plugin_host::Host host;
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        auto instance = host.create (rate, 512);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 512);
        plugin_host::deliverHostMessages();
        EXPECT_EQ (instance->getLatencySamples(), normalLatency (rate));

        const std::vector<float> silence (1024, 0.0f);
        setSwitch (*instance, "Low Latency", true);
        // The mode changes while audio is processed, so blocks must be rendered between setting
        // the switch and reading the latency.
        render (*instance, silence, { 512 });
        plugin_host::deliverHostMessages();
        EXPECT_EQ (instance->getLatencySamples(), lowLatency (rate));

        setSwitch (*instance, "Low Latency", false);
        render (*instance, silence, { 512 });
        plugin_host::deliverHostMessages();
        EXPECT_EQ (instance->getLatencySamples(), normalLatency (rate));

        instance->releaseResources();
    }
}

// With an empty grid the plug-in is a pure delay, which makes the warm-up and the delay
// visible sample by sample, whatever the blocks.
TEST (Vst3Rates, WarmUpAndDelayAtEveryRateAndBlockSize)
{
    struct Blocks
    {
        int prepared;
        std::vector<int> sizes;
    };
    const Blocks blockPatterns[] {
        { 1, { 1 } },
        { 13, { 13 } },
        { 512, { 512 } },
        { 4096, { 4096 } },
        { 16384, { 16384 } },
        { 4096, { 1, 4096, 17, 333, 1024, 2, 4095, 64 } }, // host-varying, up to the announced size
    };

    plugin_host::Host host;
    for (double rate : rates)
    {
        // One instance goes through all the block patterns, prepared and released for each, so
        // audio left over from the pattern before would show up in the warm-up.
        auto instance = host.create (rate, 512);
        ASSERT_NE (instance, nullptr);
        keepOnlySteps (*instance, {});

        for (const auto& blocks : blockPatterns)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, prepared for " + juce::String (blocks.prepared));
            instance->prepareToPlay (rate, blocks.prepared);
            plugin_host::deliverHostMessages();
            const int latency = normalLatency (rate);
            ASSERT_EQ (instance->getLatencySamples(), latency);

            // Leaves 3000 samples to compare after the warm-up. At 44100 Hz that is 3831 samples,
            // which the patterns of 4096 and 16384 take as a single shorter block.
            std::vector<float> input (static_cast<size_t> (latency + warmUpBeyondLatency + 3000));
            // Starting at i + 1 keeps the first sample from being zero, so the count of exact
            // zeros below cannot mistake signal for silence.
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = 0.5f * static_cast<float> (std::sin (0.05 * static_cast<double> (i + 1)));

            const auto output = render (*instance, input, blocks.sizes);
            const auto firstHeard = static_cast<size_t> (latency + warmUpBeyondLatency);

            size_t silentWarmUp = 0;
            while (silentWarmUp < output.size() && std::equal_to<float> {}(output[silentWarmUp], 0.0f))
                ++silentWarmUp;
            EXPECT_EQ (silentWarmUp, firstHeard);

            int wrong = 0;
            // The first nine input samples are never heard: at 44100 Hz the comparison starts with
            // output 831 against input 9.
            for (size_t i = firstHeard; i < output.size(); ++i)
                wrong += std::abs (output[i] - input[i - static_cast<size_t> (latency)]) <= 1.0e-5f ? 0 : 1;
            EXPECT_EQ (wrong, 0) << "samples that are not the input delayed by " << latency;

            instance->releaseResources();
        }
    }
}

TEST (Vst3Rates, ACorrectedToneLandsOnItsStepAtEveryRate)
{
    constexpr double rootE = 329.6275569; // the default root, E above middle C
    constexpr double sungHz = 340.0;      // 53 cents sharp of the root
    constexpr double noteSeconds = 1.5;
    constexpr double measuredSeconds = 0.5;

    plugin_host::Host host;
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        auto instance = host.create (rate, 1024);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 1024);
        keepOnlySteps (*instance, { 0 });

        const auto output = render (*instance, harmonicTone (sungHz, rate, static_cast<int> (noteSeconds * rate)), { 512, 100, 1024 });
        for (float v : output)
            ASSERT_TRUE (std::isfinite (v));

        const auto length = static_cast<int> (measuredSeconds * rate);
        // Measures the last half second only, leaving the first second for the latency and for the
        // correction to settle.
        const auto* tail = output.data() + output.size() - static_cast<size_t> (length);
        // The band reaches a semitone either side of the root, about 311 to 349 Hz. It contains
        // the sung 340 Hz, so an uncorrected tone is measured as 53 cents off and fails, while the
        // second harmonic stays outside.
        const double measured = estimateFrequency (tail, length, rate, rootE * std::exp2 (-1.0 / 12.0), rootE * std::exp2 (1.0 / 12.0));
        EXPECT_NEAR (centsBetween (measured, rootE), 0.0, 2.0) << "measured " << measured << " Hz";

        instance->releaseResources();
    }
}
