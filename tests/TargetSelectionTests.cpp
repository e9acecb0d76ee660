/*
 * Checks how the engine turns pitch analyses into a held step and a correction ratio, without
 * running any audio. The fixture writes the tracker's result into the engine and calls
 * updateTarget itself, then the tests read the engine's fields. The steps have to be set before a
 * voiced analysis, because the helper derives the period from the engine's root. Steps lie 50
 * cents apart, and engine state carries over from one analysis to the next, so several tests
 * prepare the engine again between cases.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    // Default root in Hz; the cents in the tests count from it.
    constexpr double rootC = 261.6255653;

    double centsToRatio (double cents) { return std::exp2 (cents / 1200.0); }

    // An engine driven one analysis at a time: the test plays the tracker's part.
    class TargetSelection : public ::testing::Test
    {
    protected:
        CorrectionEngine engine;

        // GoogleTest builds the fixture once per test, not per table row, so some loops also call
        // this by hand to restart the engine.
        void SetUp() override { engine.prepare (44100.0); }

        void setSteps (const std::vector<int>& steps, const std::vector<int>& bypassed = {}, double root = rootC)
        {
            // Both arrays start all false, so unlisted steps are off. Step numbers index them
            // unchecked and must lie in 0 to gridSteps - 1.
            bool on[CorrectionEngine::gridSteps] {};
            bool bypass[CorrectionEngine::gridSteps] {};
            for (auto s : steps)
                on[s] = true;
            for (auto s : bypassed)
                bypass[s] = true;
            engine.setDegrees (on, bypass, root);
        }

        void analyseVoicedAt (double centsAboveRoot, double clarity = 0.9)
        {
            engine.tracker.voiced = true;
            // Period is rate over frequency: at 44100 Hz with rootC, 0 cents gives about 168.56
            // samples and 1200 cents half of that.
            engine.tracker.periodSamples = engine.sampleRate / (engine.rootHz * centsToRatio (centsAboveRoot));
            engine.tracker.clarity = clarity;
            engine.updateTarget();
        }

        // Leaves periodSamples at its last value, so a test can tell whether the engine holds on
        // to its own period.
        void analyseUnvoiced (double clarity = 0.1)
        {
            engine.tracker.voiced = false;
            engine.tracker.clarity = clarity;
            engine.updateTarget();
        }

        // The correction in cents: 0 for a ratio of 1, negative when the pitch is pulled down.
        double targetRatioCents() const { return 1200.0 * std::log2 (engine.targetRatio); }
    };
}

// Distance is measured around a 1200 cent circle. With steps 0 and 23, 1162.5 cents is 12.5 from
// step 23 at 1150 but 37.5 from step 0's copy at 1200, while 1175 is 25 from both and goes to step
// 0.
TEST_F (TargetSelection, NearestStepBreaksTiesTowardTheLowerStepAndWrapsTheOctave)
{
    struct Case
    {
        std::vector<int> steps;
        double cents;
        // -1 means that the scale has no steps.
        int expected;
    };
    // clang-format off
    const Case cases[] {
        { { 0, 2 },   50.0,   0 },   // tie between 0 and 100 cents
        { { 0, 2 },   50.001, 2 },
        { { 0, 23 },  1175.0, 0 },   // across the boundary, 25 cents from 1200
        { { 0, 23 },  1162.5, 23 },
        { { 0, 23 },  -30.0,  23 },  // -30 is 1170 within the octave
        { { 0, 12 },  900.0,  0 },   // 300 cents either way, step 0 tested first
        { { 4 },      -2200.0, 4 },  // far octaves fold onto the same step
        { { 4 },      3800.0, 4 },
        { {},         300.0,  -1 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        setSteps (c.steps);
        EXPECT_EQ (engine.nearestDegreeStep (c.cents), c.expected) << "cents " << c.cents;
    }
}

// The expected values follow step * 50 + 1200 * round ((cents - step * 50) / 1200). Step 12 at 0
// cents gives round (-0.5) = -1, so 600 - 1200 = -600. Rounding halves to even would give 0 there
// and fail the half-octave cases.
TEST_F (TargetSelection, OctaveCopyRoundsHalvesAwayFromZero)
{
    struct Case
    {
        int step;
        double cents;
        double expected;
    };
    // clang-format off
    const Case cases[] {
        { 0,  1175.0,  1200.0 },
        { 23, -30.0,   -50.0 },
        { 23, 1170.0,  1150.0 },
        { 0,  600.0,   1200.0 },   // exactly half an octave up goes to the copy above
        { 0,  -600.0,  -1200.0 },  // and half an octave down to the copy below
        { 12, 0.0,     -600.0 },
        { 4,  2600.0,  2600.0 },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (CorrectionEngine::nearestOctaveCopy (c.step, c.cents), c.expected)
            << "step " << c.step << " at " << c.cents;
}

// From step 0, a pitch of 54.9 cents is 45.1 from step 2, only 9.8 nearer, so step 0 stays. At
// 55.1 the gain is 10.2 and step 2 takes over. Exactly 55 would be no dependable case, since the
// cents reach the engine through a period and rounding could tip it either way.
TEST_F (TargetSelection, HeldStepGivesWayOnlyToAStepMoreThanTenCentsNearer)
{
    struct Case
    {
        double firstCents;
        double secondCents;
        int expectedStep;
    };
    // clang-format off
    const Case cases[] {
        { 0.0,   54.9, 0 },
        { 0.0,   55.1, 2 },
        { 100.0, 45.1, 2 },
        { 100.0, 44.9, 0 },
        { 0.0,   70.0, 2 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SetUp();
        setSteps ({ 0, 2 });
        analyseVoicedAt (c.firstCents);
        analyseVoicedAt (c.secondCents);

        EXPECT_EQ (engine.heldDegree, c.expectedStep) << c.firstCents << " then " << c.secondCents;
        // Holds for full correction with no octave wrap: 0 then 55.1 cents lands on step 2 and
        // asks for 100 - 55.1 = 44.9 cents.
        EXPECT_NEAR (targetRatioCents(), 50.0 * c.expectedStep - c.secondCents, 1.0e-6);
    }
}

// The share applies to the distance in cents, not to the ratio: 240 cents is 40 above step 4, and
// an amount of 0.5 gives -20.
TEST_F (TargetSelection, TargetRatioIsTheShareOfTheDistanceToTheStep)
{
    struct Case
    {
        float amount;
        double cents;
        double expectedRatioCents;
    };
    // clang-format off
    const Case cases[] {
        { 1.0f, 230.0,  -30.0 },   // 30 cents sharp of step 4
        { 1.0f, 1388.0, 12.0 },    // an octave up, 12 cents flat of step 4's copy
        { 0.5f, 240.0,  -20.0 },
        { 0.0f, 240.0,  0.0 },
        { 0.0f, -170.0, 0.0 },
        { 2.0f, 590.0,  1200.0 * std::log2 (0.6) },  // clamped at 0.6
        { 2.0f, 610.0,  1200.0 * std::log2 (1.6) },  // clamped at 1.6
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SetUp();
        // Full correction moves at most 600 cents, a ratio between about 0.707 and 1.414, which
        // never meets the clamps. Amount 2 with step 0 alone does: 590 cents asks for -1180, a
        // ratio near 0.506, and is held at 0.6.
        setSteps ({ c.amount > 1.0f ? 0 : 4 });
        engine.correctionAmount = c.amount;
        analyseVoicedAt (c.cents);

        EXPECT_TRUE (engine.tracking);
        EXPECT_NEAR (targetRatioCents(), c.expectedRatioCents, 1.0e-6) << "amount " << c.amount << " at " << c.cents;
    }
}

TEST_F (TargetSelection, VoicedAnalysisTakesTheClampedPeriod)
{
    struct Case
    {
        double trackerPeriod;
        double expectedPeriod;
    };
    // clang-format off
    const Case cases[] {
        { 200.0,  200.0 },
        { 10.0,   44100.0 / 1100.0 },
        { 5000.0, 44100.0 / 65.0 },
    };
    // clang-format on

    setSteps ({ 0 });
    for (const auto& c : cases)
    {
        engine.tracker.voiced = true;
        engine.tracker.periodSamples = c.trackerPeriod;
        engine.tracker.clarity = 0.8;
        engine.updateTarget();

        EXPECT_DOUBLE_EQ (engine.period, c.expectedPeriod);
        EXPECT_DOUBLE_EQ (engine.detectedHz, 44100.0 / c.expectedPeriod);
        EXPECT_DOUBLE_EQ (engine.clarity, 0.8);
        // A voiced analysis restarts the unvoiced count that release and forgetting depend on.
        EXPECT_EQ (engine.unvoicedSamples, 0);
    }
}

TEST_F (TargetSelection, GridWithoutStepsOrWithABypassedNearestStepLeavesThePitch)
{
    setSteps ({});
    analyseVoicedAt (130.0);
    EXPECT_EQ (engine.targetRatio, 1.0);
    EXPECT_TRUE (engine.tracking);
    EXPECT_EQ (engine.heldDegree, -1);
    EXPECT_EQ (engine.targetFrequencyFor (300.0), 300.0);

    SetUp();
    setSteps ({ 2, 6 }, { 2 });
    analyseVoicedAt (130.0);
    EXPECT_EQ (engine.targetRatio, 1.0);
    EXPECT_EQ (engine.heldDegree, 2); // still held, so hysteresis applies around it
    EXPECT_EQ (engine.targetFrequencyFor (engine.detectedHz), engine.detectedHz);

    analyseVoicedAt (203.0); // 6 cents nearer to step 6 is not enough
    EXPECT_EQ (engine.heldDegree, 2);
    EXPECT_EQ (engine.targetRatio, 1.0);

    // Step 6 is now 60 cents away and step 2 is 140, so the hold gives way and the correction
    // returns, as step 6 is not bypassed.
    analyseVoicedAt (240.0);
    EXPECT_EQ (engine.heldDegree, 6);
    EXPECT_NEAR (targetRatioCents(), 60.0, 1.0e-6);
}

// Release and forgetting are separate stages. From the 9th to the 40th unvoiced analysis the
// correction is off but step 4 is still held, so a note returning then still meets the hysteresis
// around it.
TEST_F (TargetSelection, ShortGapsHoldTheCorrectionAndLongOnesForgetTheStep)
{
    // Release at the 9th and forgetting at the 41st unvoiced analysis, at every common rate.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        engine.prepare (rate);
        setSteps ({ 4 });
        analyseVoicedAt (230.0, 0.85);
        const double heldRatio = engine.targetRatio;
        const double heldHz = engine.detectedHz;
        const double heldPeriod = engine.period;

        for (int n = 1; n <= 41; ++n)
        {
            analyseUnvoiced (0.05);
            SCOPED_TRACE (testing::Message() << rate << " Hz, unvoiced analysis " << n);

            // The period outlives both stages, although detectedHz drops to 0 at release.
            EXPECT_EQ (engine.period, heldPeriod);
            EXPECT_EQ (engine.tracking, n < 9);
            // Exact comparison works because the ratio is held rather than computed again during
            // the gap.
            EXPECT_EQ (engine.targetRatio, n < 9 ? heldRatio : 1.0);
            EXPECT_EQ (engine.detectedHz, n < 9 ? heldHz : 0.0);
            EXPECT_EQ (engine.clarity, n < 9 ? 0.85 : 0.05);
            EXPECT_EQ (engine.heldDegree, n < 41 ? 4 : -1);
        }
    }
}

// A newly prepared engine counts as long unvoiced, so a single unvoiced analysis releases and
// forgets whatever was set by hand here.
TEST_F (TargetSelection, UnvoicedTimeStartsLongAgoAndSaturates)
{
    setSteps ({ 4 });
    engine.heldDegree = 4;
    engine.tracking = true;
    engine.targetRatio = 1.1;

    analyseUnvoiced();
    EXPECT_FALSE (engine.tracking);
    EXPECT_EQ (engine.targetRatio, 1.0);
    EXPECT_EQ (engine.heldDegree, -1);
    EXPECT_EQ (engine.unvoicedSamples, CorrectionEngine::longAgo);

    // One below the limit, the first analysis still adds a whole hop and the second adds nothing,
    // so the count cannot grow without end in a long silence.
    engine.unvoicedSamples = CorrectionEngine::longAgo - 1;
    analyseUnvoiced();
    analyseUnvoiced();
    EXPECT_EQ (engine.unvoicedSamples, CorrectionEngine::longAgo - 1 + engine.hopSize);
}

// The root may drift by a relative amount somewhere between 5e-10 and 2e-9 before the step is
// dropped. A changed scale drops it even if the held step is still in the scale.
TEST_F (TargetSelection, HeldStepSurvivesOnlyAnUnchangedScaleAndRoot)
{
    struct Case
    {
        const char* change;
        std::vector<int> steps;
        std::vector<int> bypassed;
        double root;
        int expectedHeld;
    };
    // clang-format off
    const Case cases[] {
        { "nothing",                 { 2, 6 },    {},  rootC,                 2 },
        { "a bypass flag",           { 2, 6 },    { 6 }, rootC,               2 },
        { "root by 0.5e-9",          { 2, 6 },    {},  rootC * (1.0 + 5e-10), 2 },
        { "root by 2e-9",            { 2, 6 },    {},  rootC * (1.0 + 2e-9),  -1 },
        { "an in-scale flag",        { 2, 6, 9 }, {},  rootC,                 -1 },
        { "an in-scale flag off",    { 2 },       {},  rootC,                 -1 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SetUp();
        setSteps ({ 2, 6 });
        analyseVoicedAt (110.0);
        // Without this stop, the rows expecting -1 could pass with no step ever held.
        ASSERT_EQ (engine.heldDegree, 2);

        setSteps (c.steps, c.bypassed, c.root);
        EXPECT_EQ (engine.heldDegree, c.expectedHeld) << "changing " << c.change;
        // The new root is stored exactly, even when the change is too small to drop the step.
        EXPECT_EQ (engine.rootHz, c.root);
    }
}

TEST_F (TargetSelection, MeterTargetIgnoresHoldAndAmount)
{
    setSteps ({ 0, 2 });
    engine.correctionAmount = 0.5f;
    analyseVoicedAt (0.0);
    analyseVoicedAt (53.0);

    // The engine keeps step 0 and corrects half way; the meter names step 2 in full.
    EXPECT_EQ (engine.heldDegree, 0);
    // At 53 cents step 2 is only 6 nearer, so step 0 stays and half of -53 is -26.5. The meter
    // starts afresh from the nearest step and reports the full 100 - 53 = 47.
    EXPECT_NEAR (targetRatioCents(), -26.5, 1.0e-6);
    EXPECT_NEAR (1200.0 * std::log2 (engine.targetFrequencyFor (engine.detectedHz) / engine.detectedHz), 47.0, 1.0e-6);

    const auto heldBefore = engine.heldDegree;
    const auto ratioBefore = engine.targetRatio;
    // Called only to show that asking for the meter's target changes neither the held step nor the
    // ratio.
    engine.targetFrequencyFor (500.0);
    EXPECT_EQ (engine.heldDegree, heldBefore);
    EXPECT_EQ (engine.targetRatio, ratioBefore);

    EXPECT_NEAR (engine.targetFrequencyFor (rootC * 2.0 * centsToRatio (80.0)), rootC * 2.0 * centsToRatio (100.0), 1.0e-9);
    // Zero and negative frequencies have no cents value, so they come back unchanged.
    EXPECT_EQ (engine.targetFrequencyFor (0.0), 0.0);
    EXPECT_EQ (engine.targetFrequencyFor (-220.0), -220.0);

    setSteps ({ 0, 2 }, {}, 0.0);
    EXPECT_EQ (engine.targetFrequencyFor (220.0), 220.0);
    analyseVoicedAt (0.0); // with no root every pitch stays as sung
    EXPECT_EQ (engine.targetRatio, 1.0);
}
