/*
 * Feeds synthetic tones through a prepared processor in three set-ups and checks the pitch that
 * comes out, the meter, the dry path and the splicing of long notes. A helper builds the processor
 * for a sample rate and latency mode, the tests set its parameters, and the audio runs through in
 * blocks. Pitch is estimated on the last part of a note, because the start still holds the latency
 * and the glide to the target. Targets are cents from a root, on a grid of 50-cent steps.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testing_helpers;

namespace
{
    constexpr int blockSize = 512;
    constexpr double noteSeconds = 1.5;
    constexpr double measuredSeconds = 0.5; // the end of the note, well after the retune time
    constexpr double rootC = 261.6255653;
    constexpr double rootE = 329.6275569;
    const std::vector<float> voiceLikeHarmonics { 0.4f, 0.25f, 0.12f, 0.06f, 0.03f };

    double stepHz (double root, double cents) { return root * std::exp2 (cents / 1200.0); }

    int samplesIn (double seconds, double rate) { return static_cast<int> (seconds * rate); }

    // The pitch of the tail of a rendered note, within a semitone of a guess.
    double measuredPitch (const std::vector<float>& output, double rate, double guessHz)
    {
        // The pointer steps back from the end, so the output must hold at least half a second:
        // 22050 samples at 44.1 kHz.
        const auto length = samplesIn (measuredSeconds, rate);
        const auto* tail = output.data() + output.size() - static_cast<size_t> (length);
        // The search reaches one semitone either side, factors of about 0.944 and 1.059, which
        // leaves octaves and harmonics of the guess outside it.
        return estimateFrequency (tail, length, rate, guessHz * std::exp2 (-1.0 / 12.0), guessHz * std::exp2 (1.0 / 12.0));
    }

    // Writes all the grid's switches, on or off, so no step of the default scale stays active
    // beside the requested ones.
    void setSteps (ZelkProcessor& processor, const std::vector<int>& steps)
    {
        for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
            setParameter (processor, ParamIds::degreeOn (i), std::find (steps.begin(), steps.end(), i) != steps.end() ? 1.0f : 0.0f);
    }

    struct Mode
    {
        const char* name;
        double rate;
        bool lowLatency;
        int latency;
    };
    const Mode modes[] {
        { "normal", 44100.0, false, 822 },
        { "low latency", 44100.0, true, 403 },
        { "normal at 96 kHz", 96000.0, false, 1677 }, // the splice search at twice the resolution
    };

    std::unique_ptr<ZelkProcessor> makeProcessor (const Mode& mode)
    {
        auto processor = makePreparedProcessor (mode.rate, blockSize);
        // The mode is set after preparation, so the latencies expected below also cover a change
        // made at that point.
        setParameter (*processor, ParamIds::lowlat, mode.lowLatency ? 1.0f : 0.0f);
        return processor;
    }
}

TEST (Correction, NotesReachTheirTargetInBothModes)
{
    // Step 4 is 200 cents and step 7 is 350. An input at 230 cents is pulled to 200; one at 240
    // with half the amount stops midway at 220. 340 Hz lies about 54 cents above E and goes up to
    // step 2, at 100. When the nearest step is bypassed, the input stays at 230 instead of moving
    // to another step.
    struct Case
    {
        const char* what;
        int rootNote;           // 0 = C, 4 = E
        std::vector<int> steps; // empty: the default maqam's steps
        int bypassedStep;       // -1: none
        float amount;
        double inputHz;
        double expectedHz;
    };

    // clang-format off
    const Case cases[] {
        { "30 cents sharp of a step",    0, { 0, 4, 8, 14 }, -1, 100.0f, stepHz (rootC, 230.0), stepHz (rootC, 200.0) },
        { "30 cents flat of a step",     0, { 0, 4, 8, 14 }, -1, 100.0f, stepHz (rootC, 370.0), stepHz (rootC, 400.0) },
        { "default Sikah on E at 340 Hz", 4, {},              -1, 100.0f, 340.0,                 stepHz (rootE, 100.0) },
        { "a quarter-tone step",         0, { 0, 7, 14 },    -1, 100.0f, stepHz (rootC, 372.0), stepHz (rootC, 350.0) },
        { "an octave below the root",    0, { 0, 7, 14 },    -1, 100.0f, stepHz (rootC, -1220.0), stepHz (rootC, -1200.0) },
        { "half the correction",         0, { 0, 4, 8, 14 }, -1, 50.0f,  stepHz (rootC, 240.0), stepHz (rootC, 220.0) },
        { "no correction",               0, { 0, 4, 8, 14 }, -1, 0.0f,   stepHz (rootC, 240.0), stepHz (rootC, 240.0) },
        { "a bypassed step",             0, { 0, 4, 8, 14 }, 4,  100.0f, stepHz (rootC, 230.0), stepHz (rootC, 230.0) },
    };
    // clang-format on

    for (const auto& mode : modes)
    {
        for (const auto& c : cases)
        {
            // A fresh processor per case keeps one tone's pitch history and parameters out of the
            // next.
            auto processor = makeProcessor (mode);
            setParameter (*processor, ParamIds::root, static_cast<float> (c.rootNote));
            if (! c.steps.empty())
                setSteps (*processor, c.steps);
            if (c.bypassedStep >= 0)
                setParameter (*processor, ParamIds::degreeBypass (c.bypassedStep), 1.0f);
            setParameter (*processor, ParamIds::amount, c.amount);

            const auto input = harmonicTone (c.inputHz, mode.rate, samplesIn (noteSeconds, mode.rate), voiceLikeHarmonics);
            const auto output = render (*processor, input, blockSize);

            SCOPED_TRACE (testing::Message() << mode.name << ": " << c.what);
            EXPECT_EQ (processor->getLatencySamples(), mode.latency);
            EXPECT_NEAR (centsBetween (measuredPitch (output, mode.rate, c.expectedHz), c.expectedHz), 0.0, 2.0);
        }
    }
}

TEST (Correction, MeterShowsTheNoteAndItsDistanceFromTheTarget)
{
    // The distance is signed, input minus target: 1370 cents lies 30 below the step at 1400,
    // giving -30. The note index is a pitch class without an octave, so that step shows as 2, just
    // as the one at 200 does.
    struct Case
    {
        int rootNote;
        std::vector<int> steps;
        double inputHz;
        int noteIndex;
        double cents;
    };
    // clang-format off
    const Case cases[] {
        { 0, { 0, 4, 8, 14 }, stepHz (rootC, 230.0), 2, 30.0 },     // D, 30 cents sharp
        { 0, { 0, 4, 8, 14 }, stepHz (rootC, 1370.0), 2, -30.0 },   // D an octave up, 30 flat
        { 4, {},              340.0,                 5, centsBetween (340.0, stepHz (rootE, 100.0)) },
    };
    // clang-format on

    for (const auto& mode : modes)
    {
        for (const auto& c : cases)
        {
            auto processor = makeProcessor (mode);
            setParameter (*processor, ParamIds::root, static_cast<float> (c.rootNote));
            if (! c.steps.empty())
                setSteps (*processor, c.steps);

            render (*processor, harmonicTone (c.inputHz, mode.rate, samplesIn (noteSeconds, mode.rate), voiceLikeHarmonics), blockSize);

            SCOPED_TRACE (testing::Message() << mode.name << ", " << c.inputHz << " Hz");
            EXPECT_TRUE (processor->meterHasPitch.load());
            EXPECT_EQ (processor->meterNoteIndex.load(), c.noteIndex);
            EXPECT_NEAR (processor->meterCents.load(), c.cents, 1.0);

            // Once the note has ended, silence shows no pitch and leaves the last note and
            // distance on show, however long it lasts.
            render (*processor, std::vector<float> (static_cast<size_t> (samplesIn (0.1, mode.rate)), 0.0f), blockSize);
            // The 0.1 s of silence lets the end of the note pass through the latency, about 19 ms
            // at the longest; values recorded earlier could still move.
            const auto lastCents = processor->meterCents.load();
            const auto lastNote = processor->meterNoteIndex.load();
            render (*processor, std::vector<float> (static_cast<size_t> (samplesIn (1.0, mode.rate)), 0.0f), blockSize);
            EXPECT_FALSE (processor->meterHasPitch.load());
            EXPECT_EQ (processor->meterCents.load(), lastCents);
            EXPECT_EQ (processor->meterNoteIndex.load(), lastNote);
        }
    }
}

TEST (Correction, DryMixIsTheInputDelayedByTheLatency)
{
    for (const auto& mode : modes)
    {
        auto processor = makeProcessor (mode);
        setParameter (*processor, ParamIds::root, 0.0f);
        setScaleSteps (*processor, { 0 });
        setParameter (*processor, ParamIds::mix, 0.0f);

        // The tone sits 40 cents above the only active step, so the corrected path has work to do
        // and would show if it leaked into the dry output.
        const auto input = harmonicTone (stepHz (rootC, 1240.0), mode.rate, samplesIn (noteSeconds, mode.rate), voiceLikeHarmonics);
        const auto output = render (*processor, input, blockSize);

        int mismatches = 0;
        // Starting past the delay keeps the input index at 9 or more, so the unsigned subtraction
        // cannot wrap.
        for (size_t i = static_cast<size_t> (mode.latency + 9); i < output.size(); ++i)
            mismatches += testing_helpers::exactlyEqual (output[i], input[i - static_cast<size_t> (mode.latency)]) ? 0 : 1;
        EXPECT_EQ (mismatches, 0) << mode.name;
    }
}

TEST (Correction, LongCorrectedNotesKeepTheHeadInItsWindowAndSpliceWithoutClicks)
{
    // A steady sine corrected by up to 45 cents makes the head drift a period every few
    // thousand samples; every splice must find a matching period before the head runs out of room.
    struct Case
    {
        double offsetCents;
        double targetCents;
    };
    // At 45 cents off C and 44.1 kHz, the head gains or loses a 164-sample period in roughly 6400
    // samples. Five seconds then hold about 34 splices, well over the ten required below.
    const Case cases[] { { 45.0, 0.0 }, { -45.0, 0.0 }, { 20.0, 700.0 }, { -35.0, -1200.0 } };
    constexpr int checkBlock = 32;
    constexpr float amplitude = 0.5f;

    for (const auto& mode : modes)
    {
        for (const auto& c : cases)
        {
            auto processor = makeProcessor (mode);
            setParameter (*processor, ParamIds::root, 0.0f);
            setScaleSteps (*processor, { 0, 14 });
            const double targetHz = stepHz (rootC, c.targetCents);
            const int longNote = samplesIn (5.0, mode.rate);
            const auto input = sine (targetHz * std::exp2 (c.offsetCents / 1200.0), mode.rate, longNote, amplitude);

            auto& engine = processor->engine;
            std::vector<float> output;
            juce::AudioBuffer<float> buffer (2, checkBlock);
            juce::MidiBuffer midi;
            int splices = 0;
            double worstExcess = 0.0;

            for (int start = 0; start + checkBlock <= longNote; start += checkBlock)
            {
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), input.data() + start, checkBlock);
                const double before = engine.readPos;
                processor->processBlock (buffer, midi);
                output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + checkBlock);

                // Without a splice the position advances by the block's 32 samples, give or take
                // less than one sample of drift. A splice moves it by about a period, so half a
                // period tells the two apart.
                if (std::abs (engine.readPos - before - checkBlock) > 0.5 * engine.period)
                    ++splices;

                // Once corrected, the drift must stay inside [lo, hi] but for the few samples
                // that the cool-downs and a crossfade allow.
                if (start > samplesIn (1.0, mode.rate))
                {
                    const double p = engine.period;
                    const double room = engine.latency - 9;
                    // hi is one period unless the latency leaves less room, and lo is two periods
                    // below it. In low latency, room is 394: a 164-sample period gives hi = 164,
                    // while one of 344 samples gives 394 - 0.6 * 98.5 - 1 = 333.9 and lo = -354.1.
                    const double hi = std::min (room - 0.6 * std::min (std::max (room / 4.0, 16.0), p / 2.0) - 1.0, p);
                    // Drift is the head's distance from the point exactly one latency behind the
                    // newest sample; positive means closer to the input.
                    const double drift = engine.readPos - static_cast<double> (engine.sampleCount - engine.latency);
                    worstExcess = std::max ({ worstExcess, drift - hi, (hi - 2.0 * p) - drift });
                }
            }

            SCOPED_TRACE (testing::Message() << mode.name << ", " << c.offsetCents << " cents off " << targetHz << " Hz");
            EXPECT_NEAR (centsBetween (measuredPitch (output, mode.rate, targetHz), targetHz), 0.0, 2.0);
            EXPECT_GT (splices, 10);
            EXPECT_LT (worstExcess, 2.0);

            // The largest step of a clean sine at the output's pitch, against the output's own.
            const auto settled = output.size() - static_cast<size_t> (samplesIn (3.0, mode.rate));
            // Neighbouring samples of a sine differ by at most 2A sin(pi f / rate): about 0.0186
            // for amplitude 0.5 at 261.6 Hz and 44.1 kHz. A click would show as a larger jump.
            const float clean = 2.0f * amplitude * static_cast<float> (std::sin (3.141592653589793 * targetHz / mode.rate));
            const float largest = largestStep (output.data() + settled, static_cast<int> (output.size() - settled));
            EXPECT_LT (largest, 1.02f * clean) << "largest step " << largest << " against " << clean;
        }
    }
}
