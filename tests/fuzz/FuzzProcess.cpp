// processBlock under anything a host may do: any rate from 8 to 192 kHz, blocks of 0 to
// 16384 samples, parameter writes and low-latency switches between blocks, the host's bypass
// switching from block to block, a new prepare mid-stream, and samples that are NaN, infinite,
// huge or denormal. The output stays finite and within a small factor of the loudest sample the
// engine accepts, and a block that fits the prepared capacity allocates nothing.

#include "FuzzSupport.h"

#include "engine/ZelkProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr int largestBlock = 16384;
    constexpr int minimumCapacity = 8192;
    constexpr int64_t samplesPerInput = 1 << 15; // keeps a sanitized run at tens of inputs a second
    constexpr float largestAccepted = 1.0e6f;    // the engine silences samples this large
    constexpr float outputHeadroom = 3.0f;       // interpolation ripple and the crossfade's lift

    const float specialSamples[] {
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        1.0e6f,
        -1.0e6f,
        999999.0f,
        -999999.0f,
        1.0e-40f,
        -1.0e-40f,
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        0.0f,
        1.0f,
        -1.0f,
    };

    double rateFrom (fuzzing::ByteReader& in) { return 8000.0 + 184000.0 * static_cast<double> (in.unit()); }

    struct Session
    {
        ZelkProcessor processor;
        juce::AudioBuffer<float> buffer { 2, largestBlock };
        juce::MidiBuffer midi;
        double rate = 44100.0;
        int capacity = minimumCapacity;
        double phase = 0.0;
        float loudestAccepted = 0.0f;

        void prepare (double newRate, int maximumBlock)
        {
            rate = newRate;
            capacity = std::max (maximumBlock, minimumCapacity);
            processor.prepareToPlay (rate, maximumBlock);
        }

        // A tone at a fuzzed pitch and level with special samples dropped in at fuzzed places.
        void fill (fuzzing::ByteReader& in, int size, int channels)
        {
            const double hz = 50.0 + 1500.0 * static_cast<double> (in.unit());
            const float level = in.byte() == 255 ? 5.0e5f : 2.0f * in.unit();
            const int specials = in.byte() % 16;

            buffer.setSize (channels, size, false, false, true);
            for (int i = 0; i < size; ++i)
            {
                phase = std::fmod (phase + juce::MathConstants<double>::twoPi * hz / rate, juce::MathConstants<double>::twoPi);
                const auto v = level * static_cast<float> (std::sin (phase) + 0.3 * std::sin (2.0 * phase));
                for (int ch = 0; ch < channels; ++ch)
                    buffer.setSample (ch, i, v);
            }

            for (int k = 0; k < specials && size > 0; ++k)
            {
                const int at = in.word() % size;
                const int ch = in.byte() % channels;
                buffer.setSample (ch, at, specialSamples[in.byte() % std::size (specialSamples)]);
            }

            noteAcceptedLevel (channels, size);
        }

        // The level the engine takes in: the mean of two channels, or the one channel.
        void noteAcceptedLevel (int channels, int size)
        {
            for (int i = 0; i < size; ++i)
            {
                const float mono = channels == 2 ? (buffer.getSample (0, i) + buffer.getSample (1, i)) * 0.5f
                                                 : buffer.getSample (0, i);
                if (std::abs (mono) < largestAccepted)
                    loudestAccepted = std::max (loudestAccepted, std::abs (mono));
            }
        }

        void processAndCheck (int size, int channels, bool bypassed)
        {
            fuzzing::startCountingAllocations();
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            const int allocations = fuzzing::stopCountingAllocations();

            FUZZ_CHECK (size > capacity || allocations == 0, "a block of %d within the capacity of %d allocated %d times",
                        size, capacity, allocations);

            const float bound = outputHeadroom * loudestAccepted + 1.0e-6f;
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < size; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    FUZZ_CHECK (std::isfinite (v), "sample %d of a block of %d at %.0f Hz is %g", i, size, rate, static_cast<double> (v));
                    FUZZ_CHECK (std::abs (v) <= bound, "sample %d is %g, above %g", i, static_cast<double> (v), static_cast<double> (bound));
                }
        }
    };
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzing::initialiseFramework();

    // The allocation check is only worth its name if the count sees an allocation.
    if (fuzzing::allocationCountingAvailable())
    {
        fuzzing::startCountingAllocations();
        juce::HeapBlock<float> probe (16);
        FUZZ_CHECK (fuzzing::stopCountingAllocations() == 1, "the allocation count missed an allocation");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    fuzzing::ByteReader in (data, size);
    Session session;
    const auto& parameters = session.processor.getParameters();
    const int channels = 1 + in.byte() % 2;

    const auto firstRate = rateFrom (in);
    session.prepare (firstRate, 1 + in.word() % largestBlock);

    int64_t rendered = 0;
    while (! in.empty() && rendered < samplesPerInput)
    {
        const int action = in.byte() % 4;
        switch (action)
        {
            case 0:
            case 1: // 1: the same block with the host's bypass on
            {
                const int blockSize = in.word() % (largestBlock + 1);
                session.fill (in, blockSize, channels);
                session.processAndCheck (blockSize, channels, action == 1);
                rendered += blockSize;
                break;
            }
            case 2:
            {
                auto* parameter = parameters[in.byte() % parameters.size()];
                parameter->setValueNotifyingHost (in.unit());
                break;
            }
            case 3:
            {
                const auto newRate = rateFrom (in);
                session.prepare (newRate, 1 + in.word() % largestBlock);
                break;
            }
        }
    }

    return 0;
}
