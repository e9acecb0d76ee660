/*
 * Drives CorrectionEngine through its public members and checks both the samples it returns and
 * the state it leaves behind. A test sets lowLatency if it needs it, calls prepare to derive sizes
 * and delays from the sample rate, then feeds blocks to process, which overwrites them in place
 * while the ring keeps the cleaned input for readInterpolated. Tests that plant a ratio or a phase
 * first push enough samples through to get past the silent warm-up. The later tests repeat the
 * interpolation and whole renders on every instruction set and demand identical bits, so changing
 * even the order of a float sum can fail them.
 */
#include "TestHelpers.h"

#include "engine/VectorPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace testing_helpers;

namespace
{
    // Turns every step off, so nothing pulls the pitch and the engine acts as a pure delay. Tests
    // use it to keep correction out of what they measure.
    void clearGrid (CorrectionEngine& engine)
    {
        const bool none[24] {};
        engine.setDegrees (none, none, 261.6255653);
    }

    // Takes the samples by value because process works in place: the caller keeps its input for
    // comparison and gets the processed copy back. The last block is cut to what remains, so 6000
    // samples in blocks of 256 end with one of 112. blockSize must be above zero, or the loop
    // would never advance.
    std::vector<float> run (CorrectionEngine& engine, std::vector<float> samples, int blockSize)
    {
        for (size_t start = 0; start < samples.size(); start += static_cast<size_t> (blockSize))
            engine.process (samples.data() + start, static_cast<int> (std::min (static_cast<size_t> (blockSize), samples.size() - start)));
        return samples;
    }
}

TEST (Engine, PrepareValues)
{
    struct Case
    {
        double rate;
        int normal, low, hop, rateFactor, hold, forget, timeout;
        double period;
    };
    // The expected numbers scale with the rate and drop fractions. At 44100 the hop is 3 ms, 132.3
    // cut to 132; hold is 25 ms, 1102.5 cut to 1102; forget is 120 ms, 5292; and the starting
    // period is that of 200 Hz, 220.5. The timeout is two seconds counted in hops: 88200 / 132
    // gives 668 here, while 96000 / 144 gives 666 at 48000, because the hop was truncated first.
    const Case cases[] {
        { 44100.0, 822, 403, 132, 1, 1102, 5292, 668, 220.5 },
        { 48000.0, 886, 433, 144, 1, 1200, 5760, 666, 240.0 },
        { 96000.0, 1677, 802, 288, 2, 2400, 11520, 666, 480.0 },
        { 8000.0, 227, 125, 24, 1, 200, 960, 666, 40.0 },
    };

    for (const auto& c : cases)
    {
        CorrectionEngine engine;
        engine.prepare (c.rate);
        EXPECT_EQ (engine.latencyNormal, c.normal) << c.rate;
        EXPECT_EQ (engine.latencyLow, c.low) << c.rate;
        EXPECT_EQ (engine.latency, c.normal) << c.rate;
        EXPECT_EQ (engine.hopSize, c.hop) << c.rate;
        EXPECT_EQ (engine.hopCountdown, c.hop) << c.rate;
        EXPECT_EQ (engine.cooldownUnit, c.hop) << c.rate;
        EXPECT_EQ (engine.rateFactor, c.rateFactor) << c.rate;
        EXPECT_EQ (engine.holdSamples, c.hold) << c.rate;
        EXPECT_EQ (engine.forgetSamples, c.forget) << c.rate;
        EXPECT_EQ (engine.tracker.referenceTimeout, c.timeout) << c.rate;
        EXPECT_DOUBLE_EQ (engine.period, c.period) << c.rate;
        // The tracked range runs from 65 to 1100 Hz, so the shortest period belongs to the highest
        // pitch: about 40.1 samples at 44100, against about 678.5 for the longest.
        EXPECT_DOUBLE_EQ (engine.minPeriod, c.rate / 1100.0);
        EXPECT_DOUBLE_EQ (engine.maxPeriod, c.rate / 65.0);
        EXPECT_EQ (engine.ring.size(), 65536u);
        EXPECT_EQ (engine.unvoicedSamples, CorrectionEngine::longAgo);
    }

    CorrectionEngine low;
    // Must be set before prepare, which picks the delay from it.
    low.lowLatency = true;
    low.prepare (44100.0);
    EXPECT_EQ (low.latency, 403);
    EXPECT_TRUE (low.tracker.adaptiveWindow);
}

TEST (Engine, SincTableRows)
{
    // There are 257 rows for 256 fractional steps. The extra row lets a reader blend row j with
    // row j + 1 even when j is 255.
    const auto table = CorrectionEngine::buildSincTable();
    ASSERT_EQ (table.size(), 257u * 16u);

    auto at = [&] (int row, int tap)
    {
        return table[static_cast<size_t> (row * 16 + tap)];
    };
    for (int k = 0; k < 16; ++k)
    {
        // Row 0 is a whole-sample position, so it must return tap 7 untouched. Row 256 is the same
        // thing one sample later, at tap 8, which makes the head cross from one sample to the next
        // without a jump.
        EXPECT_NEAR (at (0, k), k == 7 ? 1.0f : 0.0f, 1.0e-7f) << k;
        EXPECT_NEAR (at (256, k), k == 8 ? 1.0f : 0.0f, 1.0e-7f) << k;
        // Halfway between two samples the taps on either side must mirror each other, or the
        // interpolation would lean towards one of them.
        EXPECT_FLOAT_EQ (at (128, k), at (128, 15 - k)) << k;
    }
    EXPECT_NEAR (at (128, 7), 0.630088f, 1.0e-6f);

    for (int r = 0; r <= 256; ++r)
    {
        double sum = 0.0;
        for (int k = 0; k < 16; ++k)
            sum += at (r, k);
        // Weights that add up to one keep a constant signal at its level whatever the fraction.
        // Otherwise the gain would ripple as the head moves through the rows.
        EXPECT_NEAR (sum, 1.0, 1.0e-6) << r;
    }

    CorrectionEngine a, b;
    a.prepare (44100.0);
    b.prepare (96000.0);
    // These are pointers, so the check compares addresses: two engines prepared at different rates
    // must share the same table, not hold equal copies.
    EXPECT_EQ (a.sincTable, b.sincTable) << "one table for every engine";
}

TEST (Engine, WarmUpThenDelayedInput)
{
    for (bool lowLatency : { false, true })
    {
        CorrectionEngine engine;
        engine.lowLatency = lowLatency;
        engine.prepare (44100.0);
        clearGrid (engine);

        const auto input = sine (310.0, 44100.0, 6000, 0.7f);
        const auto output = run (engine, input, 100);
        // Nine samples more than the delay in each mode: 822 + 9 and 403 + 9. The first sample to
        // come out is therefore input[9], and the nine before it are never heard.
        const int warmUp = lowLatency ? 412 : 831;

        for (int i = 0; i < warmUp; ++i)
            ASSERT_EQ (output[static_cast<size_t> (i)], 0.0f) << i;
        for (int i = warmUp; i < 6000; ++i)
            ASSERT_NEAR (output[static_cast<size_t> (i)], input[static_cast<size_t> (i - engine.latency)], 1.0e-6f) << i;
    }
}

TEST (Engine, DryMixIsTheSanitisedInputAtTheDelay)
{
    CorrectionEngine engine;
    engine.prepare (48000.0);
    engine.wetMix = 0.0f;
    const bool steps[24] { true, false, true, false, true };
    const bool none[24] {};
    // Steps are switched on so that correction has something to work on; with the wet share at
    // zero none of it may show in the output.
    engine.setDegrees (steps, none, 250.0);

    auto input = harmonicTone (262.0, 48000.0, 8000, { 0.5f, 0.25f, 0.1f });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The limit is exclusive: a magnitude of 1.0e6 counts as unusable and becomes zero, while
    // 999999 passes unchanged.
    const std::pair<int, float> bad[] { { 2000, nan }, { 2001, inf }, { 2002, -inf }, { 2003, 1.0e6f }, { 2004, -1.0e6f }, { 2005, 999999.0f } };
    for (const auto& [index, value] : bad)
        input[static_cast<size_t> (index)] = value;

    const auto output = run (engine, input, 333);

    // Starts where the first bad sample comes out. At 48000 the delay is 886, so output 2886
    // corresponds to input 2000.
    for (int i = 2000 + engine.latency; i < 8000; ++i)
    {
        const auto source = static_cast<size_t> (i - engine.latency);
        const float expected = (source >= 2000 && source <= 2004) ? 0.0f : input[source];
        ASSERT_EQ (output[static_cast<size_t> (i)], expected) << i;
    }
    // The cleaning takes place before storage, so the ring itself holds the zero. 8000 samples do
    // not fill its 65536 slots, so index 2000 still holds that sample.
    EXPECT_EQ (engine.ring[2000], 0.0f);
    EXPECT_EQ (engine.ring[2005], 999999.0f);
}

TEST (Engine, UnusableSamplesNeverReachTheOutput)
{
    CorrectionEngine engine;
    engine.prepare (44100.0);
    clearGrid (engine);

    // Every third sample is infinite and the rest are NaN, so no usable value ever enters. 4000
    // samples reach well past the warm-up, where silence would prove nothing.
    std::vector<float> input (4000, std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < input.size(); i += 3)
        input[i] = std::numeric_limits<float>::infinity();
    const auto output = run (engine, input, 64);
    for (auto v : output)
        ASSERT_EQ (v, 0.0f);
    // Shows that the tracker was fed the cleaned zeros as well, not the raw input.
    EXPECT_EQ (engine.tracker.dcPrevInput, 0.0);
}

TEST (Engine, VibratoThreshold)
{
    // A depth of exactly 0.01 cents still counts as off and leaves the phase at rest; 0.02 sets it
    // moving.
    for (float depth : { 0.01f, 0.02f })
    {
        CorrectionEngine engine;
        engine.prepare (44100.0);
        clearGrid (engine);
        engine.vibratoDepthCents = depth;
        run (engine, sine (200.0, 44100.0, 2000), 256);
        if (depth <= 0.01f)
            EXPECT_EQ (engine.vibratoPhase, 0.0);
        else
            EXPECT_GT (engine.vibratoPhase, 0.0);
    }
}

// The head never moves faster than 1.6 or slower than 0.6 samples per sample, while the
// smoothed ratio itself is stored unclamped.
TEST (Engine, RateIsClampedAfterVibrato)
{
    for (double startRatio : { 1.6, 0.6 })
    {
        CorrectionEngine engine;
        engine.prepare (44100.0);
        clearGrid (engine);
        // Fifty cents is a factor of about 1.029. On top of 1.6 that asks for about 1.647, and
        // below 0.6 for about 0.583, so both cases overshoot unless the limit is applied after the
        // vibrato.
        engine.vibratoDepthCents = 50.0f;
        engine.correctionMs = 400.0f;

        std::vector<float> block (900, 0.1f);
        engine.process (block.data(), 900); // past the warm-up, head placed
        // Setting both to the same value leaves the smoothing nothing to do, so the ratio starts
        // exactly on the limit.
        engine.ratio = engine.targetRatio = startRatio;
        engine.tracking = true;
        engine.vibratoPhase = startRatio > 1.0 ? 0.5 * 3.141592653589793 : 1.5 * 3.141592653589793; // vibrato at its peak

        double minStep = 10.0, maxStep = 0.0;
        for (int i = 0; i < 120; ++i)
        {
            const double before = engine.readPos;
            // Refilled on every pass because process replaces it with output.
            float x = 0.1f;
            // One sample per call, so each difference in readPos is a single step. At 1.6 the head
            // gains at most 72 samples in 120 steps, a small part of the 822-sample delay.
            engine.process (&x, 1);
            minStep = std::min (minStep, engine.readPos - before);
            maxStep = std::max (maxStep, engine.readPos - before);
        }

        // The limit must actually be reached, not merely respected; a vibrato that did nothing
        // downwards or upwards would otherwise go unnoticed in the bounds below.
        if (startRatio > 1.0)
            EXPECT_NEAR (maxStep, 1.6, 1.0e-9);
        else
            EXPECT_NEAR (minStep, 0.6, 1.0e-9);
        EXPECT_GE (minStep, 0.6 - 1.0e-12);
        EXPECT_LE (maxStep, 1.6 + 1.0e-12);
    }
}

TEST (Engine, ReadInterpolatedClampsToTheWrittenHistory)
{
    CorrectionEngine engine;
    engine.prepare (44100.0);
    clearGrid (engine);
    std::vector<float> ramp (100);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i) * 0.01f;
    engine.process (ramp.data(), 100);
    for (size_t i = 0; i < 100; ++i)
        engine.ring[i] = static_cast<float> (i) * 0.01f; // process overwrote the block with output

    EXPECT_NEAR (engine.readInterpolated (40.0), 0.40f, 1.0e-6f);
    // A read at n uses samples n - 7 to n + 8. Positions are held at 8 or above, which keeps the
    // first tap from falling before the start of the signal.
    EXPECT_EQ (engine.readInterpolated (3.0), engine.readInterpolated (8.0));
    EXPECT_EQ (engine.readInterpolated (-1.0e9), engine.readInterpolated (8.0));
    // With 100 samples written the last is index 99, so 91 is the highest position whose final
    // tap, 91 + 8, exists.
    EXPECT_EQ (engine.readInterpolated (500.0), engine.readInterpolated (91.0));
    EXPECT_NEAR (engine.readInterpolated (40.5), 0.405f, 1.0e-3f);

    CorrectionEngine fresh;
    fresh.prepare (44100.0);
    // With nothing written the upper bound would lie below the lower one; the lower one wins and
    // the position is still 8.
    EXPECT_EQ (fresh.readInterpolated (1000.0), fresh.readInterpolated (8.0));
}

TEST (Engine, EmptyProcessChangesNothing)
{
    CorrectionEngine engine;
    engine.prepare (44100.0);
    float x = 1.0f;
    engine.process (&x, 0);
    engine.process (&x, -5);
    // Neither a zero nor a negative count may advance the clock or the hop countdown, or touch the
    // buffer.
    EXPECT_EQ (engine.sampleCount, 0);
    EXPECT_EQ (engine.hopCountdown, 132);
    EXPECT_EQ (x, 1.0f);
}

TEST (Engine, SecondPrepareResetsRunningStateOnly)
{
    CorrectionEngine engine;
    engine.prepare (44100.0);
    const bool on[24] { true, false, false, true };
    const bool bypass[24] { false, true };
    engine.setDegrees (on, bypass, 300.0);
    // Set after the first prepare on purpose: the delay of 433 checked below is the low-latency
    // figure for 48000.
    engine.lowLatency = true;
    engine.correctionAmount = 0.25f;
    engine.correctionMs = 77.0f;
    engine.wetMix = 0.5f;
    engine.vibratoDepthCents = 3.0f;
    run (engine, sine (220.0, 44100.0, 3000), 512);
    const auto mask = engine.onMaskCache;

    engine.prepare (48000.0);
    EXPECT_EQ (engine.sampleCount, 0);
    EXPECT_FALSE (engine.readStarted);
    EXPECT_EQ (engine.vibratoPhase, 0.0);
    EXPECT_EQ (engine.heldDegree, -1);
    EXPECT_EQ (engine.latency, 433);
    for (auto v : engine.ring)
        ASSERT_EQ (v, 0.0f);

    // Settings made by the caller survive, including the step mask, so a change of rate does not
    // need them sent again.
    EXPECT_TRUE (engine.degreeOn[0]);
    EXPECT_TRUE (engine.degreeOn[3]);
    EXPECT_TRUE (engine.degreeBypass[1]);
    EXPECT_EQ (engine.rootHz, 300.0);
    EXPECT_EQ (engine.onMaskCache, mask);
    EXPECT_FLOAT_EQ (engine.correctionAmount, 0.25f);
    EXPECT_FLOAT_EQ (engine.correctionMs, 77.0f);
    EXPECT_FLOAT_EQ (engine.wetMix, 0.5f);
    EXPECT_FLOAT_EQ (engine.vibratoDepthCents, 3.0f);
}

TEST (Engine, SmoothingCoefficients)
{
    // With the ratio stepping toward a new target, one sample moves it by the coefficient.
    struct Case
    {
        float ms;
        bool tracking;
        double coefficient;
    };
    // Each coefficient is 1 - exp(-1 / n) for a time constant of n samples. 5 ms at 44100 is 220.5
    // samples while tracking, and twice that, 441, once released. At 400 ms the released constant
    // is 2646 samples, which is 60 ms and not 800.
    const Case cases[] { { 5.0f, true, 0.0045249 }, { 5.0f, false, 0.0022650 }, { 400.0f, false, 1.0 - std::exp (-1.0 / 2646.0) } };

    for (const auto& c : cases)
    {
        CorrectionEngine engine;
        engine.prepare (44100.0);
        clearGrid (engine);
        engine.correctionMs = c.ms;
        // 840 is past the 831-sample warm-up and 48 samples into a 132-sample hop, so the single
        // sample that follows does not complete a hop and the planted target stays in force.
        std::vector<float> block (840, 0.0f);
        engine.process (block.data(), 840);
        engine.ratio = 1.0;
        engine.targetRatio = 1.5;
        engine.tracking = c.tracking;
        float x = 0.0f;
        engine.process (&x, 1);
        // The gap to the target is 0.5, so at 5 ms with tracking on the ratio moves by 0.5 *
        // 0.0045249, about 0.00226.
        EXPECT_NEAR (engine.ratio - 1.0, 0.5 * c.coefficient, 1.0e-7) << c.ms << (c.tracking ? " tracking" : " released");
    }
}

TEST (Engine, ReadInterpolatedEqualsMaskedTapSumsAlsoAcrossTheRingEnd)
{
    CorrectionEngine engine;
    engine.prepare (44100.0);

    std::mt19937 generator (11);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (auto& v : engine.ring)
        v = sample (generator);
    // Puts the end of the written signal far above every position tried below, so the clamp never
    // alters one and the test sees only the tap sums.
    engine.sampleCount = 3 * CorrectionEngine::ringSize;

    // The interpolator as the taps are numbered: every tap through the mask, summed in tap order.
    const auto reference = [&engine] (double position)
    {
        const auto n = static_cast<int64_t> (position);
        const double t = (position - static_cast<double> (n)) * CorrectionEngine::sincPhases;
        const auto j = static_cast<int> (t);
        const auto mu = static_cast<float> (t - j);
        const float* row0 = engine.sincTable + j * CorrectionEngine::sincTaps;
        const float* row1 = row0 + CorrectionEngine::sincTaps;

        float y0 = 0.0f, y1 = 0.0f;
        for (int k = 0; k < CorrectionEngine::sincTaps; ++k)
        {
            const float tap = engine.ring[static_cast<size_t> ((n - 7 + k) & CorrectionEngine::ringMask)];
            y0 += tap * row0[k];
            y1 += tap * row1[k];
        }
        return y0 + (y1 - y0) * mu;
    };

    std::uniform_real_distribution<double> fraction (0.0, 1.0);
    onEveryInstructionSet ([&]
                           {
                               for (int64_t wrap = 1; wrap <= 2; ++wrap)
                               {
                                   // Every head whose taps straddle the ring's end, and its neighbours on either side.
                                   for (int64_t n = wrap * CorrectionEngine::ringSize - 24; n <= wrap * CorrectionEngine::ringSize + 24; ++n)
                                   {
                                       for (const double f : { 0.0, 0.5, fraction (generator), fraction (generator) })
                                       {
                                           const double position = static_cast<double> (n) + f;
                                           SCOPED_TRACE (position);
                                           // Exact equality, not a tolerance: float addition
                                           // depends on order, so a loop that grouped the taps
                                           // differently could round to another value.
                                           EXPECT_EQ (engine.readInterpolated (position), reference (position));
                                       }
                                   }
                               }
                           });
}

namespace
{
    // FNV-1a over the bit patterns of the samples.
    uint64_t digest (const std::vector<float>& samples)
    {
        uint64_t hash = 14695981039346656037ull;
        for (const float v : samples)
        {
            uint32_t bits = 0;
            // Copies the raw bits, so the hash separates values that compare equal, such as 0.0
            // and -0.0.
            std::memcpy (&bits, &v, sizeof bits);
            for (int byte = 0; byte < 4; ++byte)
            {
                // Shifting takes the lowest byte first whatever the machine's byte order, so the
                // digest does not depend on it.
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
        return hash;
    }

    // A sung tone with vibrato between two steps (corrections and splices), a noisy glide over
    // most of the tracked range, a gap of silence and a short high note.
    std::vector<float> digestSignal (double rate)
    {
        constexpr double twoPi = 6.283185307179586;
        std::vector<float> out;
        std::mt19937 generator (5);
        std::normal_distribution<float> noise (0.0f, 0.02f);
        // Shared by all four sections, so a new section carries on from the phase where the last
        // one stopped.
        double phase = 0.0;

        const auto tone = [&] (double seconds, const std::function<double (double)>& hzAt, float level, float noiseLevel)
        {
            const auto n = static_cast<int> (seconds * rate);
            for (int i = 0; i < n; ++i)
            {
                const double hz = hzAt (i / rate);
                double v = 0.0;
                // Drops harmonics near half the sample rate, where they would fold back. At 8000
                // the limit is 3600 Hz, so the 790 Hz note keeps four harmonics, up to 3160.
                for (int h = 1; h <= 6 && hz * h < 0.45 * rate; ++h)
                    v += 0.5 / h * std::sin (phase * h);
                // The noise is drawn even when its level is zero. Skipping the draw would shift
                // the sequence the glide receives and change every recorded digest.
                out.push_back (level * static_cast<float> (v) + noiseLevel * noise (generator));
                // Wrapping by a full turn leaves every harmonic in place, since each is a whole
                // multiple of this phase.
                phase = std::fmod (phase + twoPi * hz / rate, twoPi);
            }
        };

        tone (
            1.5, [] (double t)
            {
                return 233.0 * std::exp2 (40.0 / 1200.0 * std::sin (twoPi * 5.5 * t));
            },
            0.8f, 0.0f);
        tone (
            0.8, [] (double t)
            {
                // Two octaves in 0.8 seconds, from 150 up to 600 Hz.
                return 150.0 * std::exp2 (2.0 * t / 0.8);
            },
            0.6f, 1.0f);
        tone (
            0.2, [] (double)
            {
                return 0.0;
            },
            0.0f, 0.0f);
        tone (
            0.3, [] (double)
            {
                return 790.0;
            },
            0.5f, 0.0f);
        return out;
    }
}

// The output of the whole engine, bit for bit, as recorded before its sums were vectorised:
// every instruction set must give exactly these samples.
TEST (Engine, OutputDigestsAtEveryRateInBothModesOnEveryInstructionSet)
{
    struct Case
    {
        double rate;
        bool lowLatency;
        uint64_t expected;
    };
    const Case cases[] {
        { 8000.0, false, 14894398654498691441ull },
        { 8000.0, true, 4919955562166356038ull },
        { 22050.0, false, 5512609227083731921ull },
        { 22050.0, true, 9397993607979353410ull },
        { 44100.0, false, 7657572722500820945ull },
        { 44100.0, true, 10243955330554903099ull },
        { 48000.0, false, 11572073249965919142ull },
        { 48000.0, true, 16261440291999500332ull },
        { 88200.0, false, 9435949371915253065ull },
        { 88200.0, true, 6921911189694973268ull },
        { 96000.0, false, 10291069765996259598ull },
        { 96000.0, true, 10916075473141816203ull },
        { 176400.0, false, 1026252785892023766ull },
        { 176400.0, true, 10728714806150097610ull },
        { 192000.0, false, 11837175724301883026ull },
        { 192000.0, true, 16719676525530667404ull },
    };
    // Taken in rotation so that block edges fall at many different points within a hop. The
    // results must not depend on them, but the sequence is part of what was recorded.
    const int blockSizes[] { 512, 1, 100, 2048, 37 };

    const auto render = [&] (const Case& c)
    {
        CorrectionEngine engine;
        engine.lowLatency = c.lowLatency;
        engine.prepare (c.rate);
        engine.correctionMs = 20.0f;
        // The low-latency cases also carry vibrato and a partial wet mix, so the two modes
        // together cover those paths as well as the plain, fully wet one.
        engine.vibratoDepthCents = c.lowLatency ? 30.0f : 0.0f;
        engine.wetMix = c.lowLatency ? 0.8f : 1.0f;
        bool on[24] {}, bypass[24] {};
        for (const int step : { 0, 4, 7, 10, 14, 18 })
            on[step] = true;
        // Step 14 is both on and bypassed, which brings that combination into the render.
        bypass[14] = true;

        auto samples = digestSignal (c.rate);
        for (size_t start = 0, block = 0; start < samples.size(); ++block)
        {
            const auto n = std::min (static_cast<size_t> (blockSizes[block % std::size (blockSizes)]), samples.size() - start);
            engine.setDegrees (on, bypass, 261.6255653);
            engine.process (samples.data() + start, static_cast<int> (n));
            start += n;
        }
        return samples;
    };

    // The recorded digests hold for glibc's maths library; another C library may round its sines
    // and exponentials otherwise in the last bit, so there the paths are held to the plain lanes.
    std::vector<uint64_t> plainDigests;
    const auto checkEveryCase = [&]
    {
        for (size_t i = 0; i < std::size (cases); ++i)
        {
            const auto& c = cases[i];
            const auto rendered = digest (render (c));
            // Adds one digest per case during the first pass and none afterwards. In that pass the
            // comparison below holds by construction; it gains meaning from the second pass on.
            // This relies on the plain loops being run first.
            if (plainDigests.size() < std::size (cases))
                plainDigests.push_back (rendered); // the first pass runs the plain lanes

            const auto name = juce::String (c.rate) + (c.lowLatency ? " Hz, low latency" : " Hz, normal");
            EXPECT_EQ (rendered, plainDigests[i]) << name;
#if defined(__GLIBC__)
            EXPECT_EQ (rendered, c.expected) << name;
#endif
        }
    };
    onEveryInstructionSet (checkEveryCase);
}

TEST (Engine, EverySourceSeesTheEnginesChoiceOfLoops)
{
    // This file is built beside the engine, not as part of it: a plain engine build must reach it too.
    EXPECT_EQ (VELMARO_VECTOR_PATHS != 0, VectorPaths::best() != VectorPaths::InstructionSet::plain);
}
