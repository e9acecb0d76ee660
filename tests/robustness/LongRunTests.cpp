// Minutes of changing sung notes, glides, breaths, gaps and long silences rendered offline in
// host-varying blocks: the read head must stay inside its splice window and the output finite.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testing_helpers;

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    // Mirrors of the splice window's shape, so that the bounds below are the engine's own.
    constexpr int32_t readerMargin = 9;
    constexpr double shortestCrossfade = 16.0;
    constexpr double fastestDrift = 0.6; // the head's rate lies in 1 - 0.4 .. 1 + 0.6
    constexpr double slowestDrift = 0.4;

    // A singer that never stops changing: each segment is a note, a glide, a breath or a gap.
    class SungPhrases
    {
    public:
        SungPhrases (double sampleRate, int seed) : rate (sampleRate), random (seed) { startSegment(); }

        float next()
        {
            if (remaining <= 0)
                startSegment();
            --remaining;
            ++elapsed;

            switch (kind)
            {
                case Kind::note:
                case Kind::glide: return voiced();
                case Kind::breath: return envelope() * amplitude * (2.0f * random.nextFloat() - 1.0f);
                case Kind::gap: break;
            }
            return 0.0f;
        }

    private:
        enum class Kind
        {
            note,
            glide,
            breath,
            gap
        };

        void startSegment()
        {
            const float pick = random.nextFloat();
            kind = pick < 0.45f ? Kind::note : pick < 0.65f ? Kind::glide
                                           : pick < 0.8f    ? Kind::breath
                                                            : Kind::gap;

            double seconds = 0.0;
            switch (kind)
            {
                case Kind::note: seconds = 0.15 + 2.5 * random.nextDouble(); break;
                case Kind::glide: seconds = 0.1 + 0.6 * random.nextDouble(); break;
                case Kind::breath: seconds = 0.05 + 0.3 * random.nextDouble(); break;
                case Kind::gap:
                    seconds = random.nextFloat() < 0.15f ? 2.0 + 4.0 * random.nextDouble()
                                                         : 0.02 + 0.5 * random.nextDouble();
                    break;
            }

            length = remaining = std::max (1, static_cast<int> (seconds * rate));
            elapsed = 0;
            startHz = kind == Kind::glide ? endHz : randomPitch();
            endHz = kind == Kind::glide ? randomPitch() : startHz;
            amplitude = kind == Kind::breath ? 0.02f + 0.08f * random.nextFloat() : 0.02f + 0.9f * random.nextFloat();
            vibratoCents = random.nextFloat() < 0.5f ? 0.0 : 60.0 * random.nextDouble();
        }

        double randomPitch() { return 70.0 * std::pow (1000.0 / 70.0, random.nextDouble()); }

        // Short ramps at both ends, as a voice starts and stops.
        float envelope() const
        {
            const int ramp = std::max (1, std::min (length / 2, static_cast<int> (0.01 * rate)));
            const int edge = std::min (elapsed, length - elapsed);
            return edge >= ramp ? 1.0f : static_cast<float> (edge) / static_cast<float> (ramp);
        }

        float voiced()
        {
            const double t = static_cast<double> (elapsed) / length;
            const double vibrato = vibratoCents * std::sin (twoPi * 5.2 * elapsed / rate);
            const double hz = startHz * std::pow (endHz / startHz, t) * std::exp2 (vibrato / 1200.0);
            phase = std::fmod (phase + twoPi * hz / rate, twoPi);

            double sum = 0.0;
            for (int h = 1; h <= 5 && h * hz < 0.45 * rate; ++h)
                sum += std::sin (h * phase) / h;
            return envelope() * amplitude * static_cast<float> (sum) * 0.6f;
        }

        double rate;
        juce::Random random;
        Kind kind = Kind::gap;
        int length = 1, remaining = 0, elapsed = 0;
        double startHz = 220.0, endHz = 220.0, phase = 0.0, vibratoCents = 0.0;
        float amplitude = 0.5f;
    };

    // The engine's drift and the bounds it must stay in: it may leave [lo, hi], but an excursion
    // past hardHi or below lo - 2P is urgent and spliced back at once, and during the crossfade
    // that follows the head can drift at most by the rate's limits. The bounds move with the
    // period, so the outer envelope takes the longest period in range and the tight one the
    // current period.
    struct DriftBounds
    {
        double lowest, highest;
        bool contain (double drift) const { return drift >= lowest && drift <= highest; }
    };

    DriftBounds urgentBounds (const CorrectionEngine& engine, double periodSamples)
    {
        const double p = std::clamp (periodSamples, engine.minPeriod, engine.maxPeriod);
        const double room = static_cast<double> (engine.latency - readerMargin);
        const double crossfade = p * 0.5 < shortestCrossfade ? shortestCrossfade
                                                             : std::min (std::max (room * 0.25, shortestCrossfade), p * 0.5);
        const double hardHi = room - fastestDrift * crossfade - 1.0;
        const double lo = std::min (hardHi, p) - 2.0 * p;
        return { lo - 2.0 * p - slowestDrift * crossfade - 1.0, room };
    }

    double driftOf (const CorrectionEngine& engine)
    {
        return engine.readPos - static_cast<double> (engine.sampleCount - engine.latency);
    }

    struct LongRun
    {
        const char* name;
        double rate;
        bool lowLatency;
        double minutes;
    };

    const LongRun longRuns[] {
        { "10 minutes at 44.1 kHz", 44100.0, false, 10.0 },
        { "2 minutes at 48 kHz, low latency", 48000.0, true, 2.0 },
        { "1 minute at 96 kHz", 96000.0, false, 1.0 },
    };
}

TEST (RobustnessLongRun, HeadStaysInItsWindowAndOutputStaysFinite)
{
    for (const auto& run : longRuns)
    {
        SCOPED_TRACE (run.name);
        auto processor = makePreparedProcessor (run.rate, 512);
        setParameter (*processor, ParamIds::lowlat, run.lowLatency ? 1.0f : 0.0f);

        SungPhrases voice (run.rate, 2101);
        juce::Random host (106);
        juce::AudioBuffer<float> buffer (2, 8192);
        juce::MidiBuffer midi;

        const auto total = static_cast<int64_t> (run.minutes * 60.0 * run.rate);
        int64_t rendered = 0;
        int64_t nextChange = 0;
        int blocks = 0, nonFinite = 0, outsideEnvelope = 0, urgentNow = 0, urgentStill = 0;
        bool wasUrgent = false;
        double lowestDrift = 0.0, highestDrift = 0.0, worstOvershoot = 0.0;
        float loudestIn = 0.0f, loudestOut = 0.0f;

        while (rendered < total)
        {
            // Every few seconds the singer's scale, speed and vibrato change, as in a session.
            if (rendered >= nextChange)
            {
                for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
                    setParameter (*processor, ParamIds::degreeOn (i), host.nextFloat() < 0.35f ? 1.0f : 0.0f);
                setParameter (*processor, ParamIds::speed, host.nextFloat() * 100.0f);
                setParameter (*processor, ParamIds::vibrato, host.nextFloat() < 0.5f ? 0.0f : host.nextFloat() * 100.0f);
                nextChange += static_cast<int64_t> ((2.0 + 8.0 * host.nextDouble()) * run.rate);
            }

            const int size = host.nextFloat() < 0.05f ? 8192 : 1 + host.nextInt (2048);
            buffer.setSize (2, size, false, false, true);
            for (int i = 0; i < size; ++i)
            {
                const float v = voice.next();
                loudestIn = std::max (loudestIn, std::abs (v));
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }

            processor->processBlock (buffer, midi);
            rendered += size;
            ++blocks;

            const auto* out = buffer.getReadPointer (0);
            for (int i = 0; i < size; ++i)
            {
                nonFinite += std::isfinite (out[i]) ? 0 : 1;
                loudestOut = std::max (loudestOut, std::abs (out[i]));
            }

            if (! processor->engine.readStarted)
                continue;

            const auto& engine = processor->engine;
            const double drift = driftOf (engine);
            lowestDrift = std::min (lowestDrift, drift);
            highestDrift = std::max (highestDrift, drift);

            const auto envelope = urgentBounds (engine, engine.maxPeriod);
            if (! envelope.contain (drift))
            {
                ++outsideEnvelope;
                worstOvershoot = std::max (worstOvershoot, std::max (envelope.lowest - drift, drift - envelope.highest));
            }

            // A change of period can make the current drift urgent for a moment; the splice that
            // follows, its crossfade and a hop or two of new periods must bring it back.
            const int settleSamples = static_cast<int> (engine.maxPeriod) + 2 * engine.hopSize;
            const bool urgent = ! urgentBounds (engine, engine.period).contain (drift);
            urgentNow += urgent ? 1 : 0;
            urgentStill += (urgent && wasUrgent && size >= settleSamples) ? 1 : 0;
            wasUrgent = urgent;
        }

        const auto envelope = urgentBounds (processor->engine, processor->engine.maxPeriod);
        std::cout << "[          ] " << run.name << ": " << blocks << " blocks, drift " << lowestDrift << " .. "
                  << highestDrift << " (envelope " << envelope.lowest << " .. " << envelope.highest << "), urgent at "
                  << urgentNow << " block ends, loudest in " << loudestIn << ", out " << loudestOut << std::endl;

        EXPECT_EQ (nonFinite, 0);
        EXPECT_EQ (outsideEnvelope, 0) << "worst overshoot " << worstOvershoot << " samples";
        EXPECT_EQ (urgentStill, 0) << "urgent excursions that outlasted a splice and its crossfade";
        // Interpolation ripple and the crossfade's power lift keep the output within a small
        // factor of the loudest input.
        EXPECT_LT (loudestOut, 3.0f * loudestIn);
    }
}
