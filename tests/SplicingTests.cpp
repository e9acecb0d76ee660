#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr int64_t writtenSamples = 40000;

    // An engine whose ring the test fills by hand; the head and the period are placed directly.
    class Splicing : public ::testing::Test
    {
    protected:
        CorrectionEngine engine;

        void SetUp() override { prepare (44100.0, false); }

        void prepare (double rate, bool lowLatency)
        {
            engine.lowLatency = lowLatency;
            engine.prepare (rate);
            engine.sampleCount = writtenSamples;
        }

        int64_t newest() const { return engine.sampleCount - 1; }
        double nominal() const { return static_cast<double> (engine.sampleCount - engine.latency); }

        // Writes signal (t) for every sample number t from first to the newest.
        void fillRing (const std::function<double (int64_t)>& signal, int64_t first = writtenSamples - 30000)
        {
            for (int64_t t = first; t <= newest(); ++t)
                engine.ring[static_cast<size_t> (t & CorrectionEngine::ringMask)] = static_cast<float> (signal (t));
        }

        void fillSine (double periodSamples, double amplitude = 0.5)
        {
            fillRing ([=] (int64_t t)
                      {
                          return amplitude * std::sin (twoPi * static_cast<double> (t) / periodSamples);
                      });
        }

        void fillNoise (double amplitude)
        {
            juce::Random random (1234);
            fillRing ([&] (int64_t)
                      {
                          return amplitude * (2.0 * random.nextDouble() - 1.0);
                      });
        }

        void placeHead (double drift, double periodSamples)
        {
            engine.period = periodSamples;
            engine.readPos = nominal() + drift;
        }

        double search (double position, double periodSamples, double multiple, int direction,
                       double& correlation, double& similarity, double& rms) const
        {
            return engine.findSpliceLag (position, periodSamples, multiple, direction, correlation, similarity, rms);
        }
    };
}

TEST_F (Splicing, WindowBoundsUrgencyAndCrossfadeLength)
{
    // On a silent ring every search returns its lowest lag and always splices, so the jump
    // shows the multiple and half-width chosen, and a cool-down of 3 shows whether the
    // excursion counted as urgent: only an urgent one splices through it.
    enum Outcome
    {
        inside,
        waits,
        splices
    };
    struct Case
    {
        double rate;
        bool low;
        double period;
        double drift;
        Outcome outcome;
        int fade;
        double jump;
    };
    // clang-format off
    const Case cases[] {
        // 44.1 kHz normal: X 50, hardHi 782, hi 100, lo -100, urgent beyond 782 and -300
        { 44100, false, 100, 100.0,   inside,  0,   0 },
        { 44100, false, 100, -100.0,  inside,  0,   0 },
        { 44100, false, 100, 100.5,   waits,   0,   0 },
        { 44100, false, 100, -300.0,  waits,   0,   0 },
        { 44100, false, 100, 782.0,   waits,   0,   0 },
        { 44100, false, 100, 782.5,   splices, 50,  -673 },  // m 7: centre 700, half-width 27
        { 44100, false, 100, -300.5,  splices, 50,  281 },   // m 3: centre 300, half-width 19
        // period 600: X 203.25, hardHi 690.05, hi 600, lo -600, urgent beyond 690.05 and -1800
        { 44100, false, 600, 600.0,   inside,  0,   0 },
        { 44100, false, 600, 690.0,   waits,   0,   0 },
        { 44100, false, 600, 690.1,   splices, 203, -510 },  // m 1: 600 - 90
        { 44100, false, 600, -1800.0, waits,   0,   0 },
        { 44100, false, 600, -1800.5, splices, 203, 1706 },  // m 3: 1800 - 94
        // low latency, period 600: X 98.5, hi = hardHi 333.9, lo -866.1
        { 44100, true,  600, 333.8,   inside,  0,   0 },
        { 44100, true,  600, 334.0,   splices, 98,  -510 },
        { 44100, true,  600, -866.0,  inside,  0,   0 },
        { 44100, true,  600, -866.2,  waits,   0,   0 },
        // low latency, period 100: hardHi 363
        { 44100, true,  100, 363.0,   waits,   0,   0 },
        { 44100, true,  100, 363.5,   splices, 50,  -281 },  // m 3
        // 22.05 kHz, period 25 (below 32): crossfade 16, hardHi 439.4
        { 22050, false, 25,  439.0,   waits,   0,   0 },
        { 22050, false, 25,  440.0,   splices, 16,  -390 },  // m 17: centre 425, half-width 35
    };
    // clang-format on

    for (const auto& c : cases)
    {
        prepare (c.rate, c.low);
        placeHead (c.drift, c.period);
        engine.spliceCooldown = 3;
        const double before = engine.readPos;

        engine.checkSplice (nominal());

        SCOPED_TRACE (testing::Message() << c.rate << " Hz" << (c.low ? " low" : "") << ", period " << c.period << ", drift " << c.drift);
        EXPECT_EQ (engine.fadeRemaining > 0, c.outcome == splices);
        if (c.outcome == splices)
        {
            EXPECT_EQ (engine.fadeLength, c.fade);
            EXPECT_EQ (engine.fadeRemaining, c.fade);
            EXPECT_EQ (engine.fadePos, before);
            EXPECT_EQ (engine.fadeCorrelation, 0.0);
            EXPECT_EQ (engine.spliceCooldown, 0);
            EXPECT_DOUBLE_EQ (engine.readPos - before, c.jump);
        }
        else
        {
            EXPECT_EQ (engine.readPos, before);
            EXPECT_EQ (engine.spliceCooldown, c.outcome == inside ? 0 : 2);
        }
    }
}

TEST_F (Splicing, SilentRingJumpsAtOnceByTheLowestLag)
{
    placeHead (101.0, 100.0);
    double correlation = 1, similarity = 1, rms = 1;
    EXPECT_EQ (search (engine.readPos, 100.0, 1.0, -1, correlation, similarity, rms), 85.0);
    EXPECT_EQ (correlation, 0.0);
    EXPECT_EQ (similarity, 0.0);
    EXPECT_EQ (rms, 0.0);

    const double before = engine.readPos;
    engine.checkSplice (nominal());
    EXPECT_EQ (engine.readPos, before - 85.0);
    EXPECT_EQ (engine.fadeCorrelation, 0.0);
    EXPECT_EQ (engine.fadeRemaining, 50);
}

TEST_F (Splicing, MatchingPeriodsSpliceByWholePeriods)
{
    struct Case
    {
        double signalPeriod;
        double trackedPeriod;
        double drift;
        double expectedJump;
    };
    // clang-format off
    const Case cases[] {
        { 100.0, 100.0, 101.0,  -100.0 },
        { 100.0, 100.0, -101.0, 100.0 },
        { 100.0, 100.0, 250.0,  -200.0 },   // 1.5 periods out: m 2, no second try
        { 200.0, 100.0, 101.0,  -200.0 },   // an octave error: one period matches badly, two well
        { 233.3, 233.3, 240.0,  -233.3 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SetUp();
        fillSine (c.signalPeriod);
        placeHead (c.drift, c.trackedPeriod);
        engine.tracking = true;
        const double before = engine.readPos;

        engine.checkSplice (nominal());

        SCOPED_TRACE (testing::Message() << "signal " << c.signalPeriod << ", tracked " << c.trackedPeriod << ", drift " << c.drift);
        ASSERT_GT (engine.fadeRemaining, 0);
        EXPECT_NEAR (engine.readPos - before, c.expectedJump, 0.02);
        EXPECT_GT (engine.fadeCorrelation, 0.999);
        EXPECT_EQ (engine.spliceCooldown, 0);
    }
}

TEST_F (Splicing, MismatchedWindowsWaitOutTheCooldownUnlessQuietOrUrgent)
{
    struct Case
    {
        const char* what;
        double noise;
        double drift;
        bool tracking;
        bool splices;
        int cooldown;
    };
    // clang-format off
    const Case cases[] {
        { "loud noise, tracking",     0.1,   101.0, true,  false, 132 },
        { "loud noise, not tracking", 0.1,   101.0, false, false, 528 },
        { "noise just above the gate", 0.004, 101.0, true, false, 132 },
        { "noise below the gate",     0.002, 101.0, true,  true,  0 },
        { "loud noise, urgent",       0.1,   783.0, true,  true,  0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SetUp();
        fillNoise (c.noise);
        placeHead (c.drift, 100.0);
        engine.tracking = c.tracking;
        const double before = engine.readPos;

        engine.checkSplice (nominal());

        SCOPED_TRACE (c.what);
        EXPECT_EQ (engine.fadeRemaining > 0, c.splices);
        EXPECT_EQ (! testing_helpers::exactlyEqual (engine.readPos, before), c.splices);
        EXPECT_EQ (engine.spliceCooldown, c.cooldown);
        EXPECT_GE (engine.fadeCorrelation, 0.0);
        EXPECT_LE (engine.fadeCorrelation, 1.0);

        if (c.splices)
            continue;

        // The cool-down calls pass without a search; the one after searches (and fails) again.
        for (int i = 0; i < c.cooldown; ++i)
            engine.checkSplice (nominal());
        EXPECT_EQ (engine.spliceCooldown, 0);
        engine.checkSplice (nominal());
        EXPECT_EQ (engine.spliceCooldown, c.cooldown);
        EXPECT_EQ (engine.readPos, before);

        // Back inside the window the cool-down is forgotten.
        engine.checkSplice (nominal() + 2.0);
        EXPECT_EQ (engine.spliceCooldown, 0);
    }
}

TEST_F (Splicing, SimilarityAlsoWeighsTheLevelsOfTheTwoWindows)
{
    // A swelling tone matches its earlier period in shape (correlation 1) but not in level.
    struct Case
    {
        double growthPerPeriod;
        bool splices;
    };
    const Case cases[] { { 1.2, true }, { 3.0, false } };

    for (const auto& c : cases)
    {
        SetUp();
        placeHead (101.0, 100.0);
        const double head = engine.readPos;
        fillRing ([&] (int64_t t)
                  {
                      const double x = static_cast<double> (t) - head;
                      return 0.1 * std::pow (c.growthPerPeriod, x / 100.0) * std::sin (twoPi * x / 100.0);
                  },
                  writtenSamples - 3000);

        double correlation = 0, similarity = 0, rms = 0;
        search (head, 100.0, 1.0, -1, correlation, similarity, rms);
        const double g = c.growthPerPeriod;
        EXPECT_GT (correlation, 0.9999);
        EXPECT_NEAR (similarity, 2.0 * g / (1.0 + g * g), 1.0e-3);

        engine.tracking = true;
        engine.checkSplice (nominal());
        EXPECT_EQ (engine.fadeRemaining > 0, c.splices) << "growth " << g;
    }
}

TEST_F (Splicing, SearchRangeEndsAreReturnedWhole)
{
    // A sine whose period lies outside the searched range peaks at the nearer end of it.
    struct Case
    {
        double multiple;
        double signalPeriod;
        double expectedLag;
    };
    // clang-format off
    const Case cases[] {
        { 1.0, 80.0,  85.0 },
        { 1.0, 130.0, 115.0 },
        { 2.0, 90.0,  183.0 },
        { 2.0, 110.0, 217.0 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        fillSine (c.signalPeriod);
        placeHead (0.0, 100.0);
        double correlation = 0, similarity = 0, rms = 0;
        EXPECT_EQ (search (engine.readPos + 0.3, 100.0, c.multiple, -1, correlation, similarity, rms), c.expectedLag)
            << "multiple " << c.multiple << ", signal period " << c.signalPeriod;
    }
}

TEST_F (Splicing, LagIsRefinedBetweenWholeSamplesAtBothRateFactors)
{
    struct Case
    {
        double rate;
        double period;
        double signalPeriod;
        int direction;
    };
    // clang-format off
    const Case cases[] {
        { 44100, 100, 100.4,  -1 },
        { 44100, 100, 99.7,   1 },
        { 44100, 600, 601.25, -1 },
        { 88200, 200, 201.0,  -1 },   // odd lag: only the fine pass visits it
        { 88200, 200, 198.6,  1 },
        { 96000, 400, 403.3,  -1 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        prepare (c.rate, false);
        fillSine (c.signalPeriod);
        placeHead (c.direction > 0 ? -c.period - 1.0 : c.period + 1.0, c.period);

        double correlation = 0, similarity = 0, rms = 0;
        const double lag = search (engine.readPos, c.period, 1.0, c.direction, correlation, similarity, rms);

        SCOPED_TRACE (testing::Message() << c.rate << " Hz, signal period " << c.signalPeriod);
        EXPECT_NEAR (lag, c.signalPeriod, 0.02);
        // The correlation reported is that of the best whole lag, so it is within one
        // sample of the true period.
        const double nearestWhole = std::round (c.signalPeriod);
        EXPECT_NEAR (correlation, std::cos (twoPi * (nearestWhole - c.signalPeriod) / c.signalPeriod), 2.0e-4);
        EXPECT_NEAR (rms, 0.5 / std::sqrt (2.0), 0.02);
    }
}

TEST_F (Splicing, WindowLengthAndStride)
{
    // One impulse on the first window point of a silent ring: rms = 1 / sqrt (points).
    struct Case
    {
        double rate;
        double period;
        int length;
        int points;
    };
    // clang-format off
    const Case cases[] {
        { 44100, 100,  220,  220 },   // 5 ms
        { 44100, 600,  640,  320 },   // capped, read at stride 2
        { 8000,  20,   48,   48 },    // never shorter than 48
        { 88200, 200,  441,  221 },   // stride 2 at twice the rate
        { 88200, 1000, 1280, 320 },   // capped, stride 4
    };
    // clang-format on

    for (const auto& c : cases)
    {
        prepare (c.rate, false);
        placeHead (0.0, c.period);
        const auto head = std::llround (engine.readPos);
        const int start = c.length / 2 - c.length;
        engine.ring[static_cast<size_t> ((head + start) & CorrectionEngine::ringMask)] = 1.0f;

        double correlation = 0, similarity = 0, rms = 0;
        search (engine.readPos, c.period, 1.0, -1, correlation, similarity, rms);
        EXPECT_NEAR (rms, 1.0 / std::sqrt (static_cast<double> (c.points)), 1.0e-9) << c.rate << " Hz, period " << c.period;
    }
}

TEST_F (Splicing, WindowStaysNineSamplesBehindTheNewestInput)
{
    // Samples newer than the reader may use are poisoned; the search must not see them.
    struct Case
    {
        int direction;
        int room;
    };
    const Case cases[] {
        { -1, 9 + 110 },
        { -1, 9 + 40 },
        { -1, 9 },
        { 1, 9 + 115 + 110 },
        { 1, 9 + 115 + 30 },
        { 1, 9 + 115 },
    };

    for (const auto& c : cases)
    {
        fillSine (100.0);
        for (int64_t t = newest() - 8; t < newest() + 2000; ++t)
            engine.ring[static_cast<size_t> (t & CorrectionEngine::ringMask)] = 100.0f;

        const double head = static_cast<double> (newest() - c.room);
        double correlation = 0, similarity = 0, rms = 0;
        const double lag = search (head, 100.0, 1.0, c.direction, correlation, similarity, rms);

        SCOPED_TRACE (testing::Message() << "direction " << c.direction << ", room " << c.room);
        EXPECT_LT (rms, 0.5);
        EXPECT_NEAR (lag, 100.0, 0.02);
    }

    // A head already past that limit still compares the window that ends just before it.
    std::fill (engine.ring.begin(), engine.ring.end(), 0.0f);
    const auto head = newest() - 9 + 20;
    engine.ring[static_cast<size_t> ((head - 1) & CorrectionEngine::ringMask)] = 1.0f;
    double correlation = 0, similarity = 0, rms = 0;
    search (static_cast<double> (head), 100.0, 1.0, -1, correlation, similarity, rms);
    EXPECT_NEAR (rms, 1.0 / std::sqrt (220.0), 1.0e-9);
}
