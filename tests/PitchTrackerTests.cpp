/*
 * Tests the pitch tracker at three depths: the settings derived from the sample rate, single
 * internal steps on hand-made data, and whole runs on synthetic tones. For the runs, a rig puts
 * every sample both into a ring buffer and into the tracker, then asks for an analysis, as the
 * tracker reads both sources. Two lag scales meet here: the coarse difference function cmndf is
 * indexed in decimated samples, while periods, candidates and fullWindow are in full-rate samples,
 * so at 44100 Hz lag 20 stands for 80 samples. A frame picks minima of cmndf as candidates,
 * refines them at full rate, and then smooths the result into periodSamples.
 */
#include "TestHelpers.h"

#include "engine/CorrectionEngine.h"
#include "engine/PitchTracker.h"
#include "engine/VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <functional>
#include <random>

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double lowestHz = 70.0;
    constexpr double highestHz = 1000.0;

    // Feeds a PitchTracker the way CorrectionEngine does: every sample into the ring and the
    // tracker, one analysis per hop, with the engine's hop and reference timeout.
    class TrackerRig
    {
    public:
        // The hop is 3 ms, 132 samples at 44100 Hz, and at least 16 samples at very low rates.
        explicit TrackerRig (double rate, bool adaptive = false)
            : sampleRate (rate),
              hopSize (std::max (16, static_cast<int> (std::lround (rate * 0.003)))),
              ring (CorrectionEngine::ringSize, 0.0f)
        {
            tracker.prepare (rate, lowestHz, highestHz);
            // About two seconds counted in frames: 2 x 44100 / 132 is 668.2, cut to 668.
            tracker.referenceTimeout = std::max (1, static_cast<int> (2.0 * (rate / hopSize)));
            tracker.adaptiveWindow = adaptive;
            // The first analysis comes after one full hop, not on the first sample.
            hopCountdown = hopSize;
        }

        // Runs the samples through, calling onFrame after every analysis with the number of the
        // newest sample analysed.
        void feed (const std::vector<float>& samples, const std::function<void (int64_t)>& onFrame = {})
        {
            for (const float x : samples)
            {
                // The mask wraps the index, which works because the ring size is a power of two.
                // sampleCount itself keeps growing and is not wrapped.
                ring[static_cast<size_t> (sampleCount & CorrectionEngine::ringMask)] = x;
                ++sampleCount;
                tracker.pushSample (x);

                if (--hopCountdown <= 0)
                {
                    hopCountdown = hopSize;
                    // The tracker gets the number of samples written so far, so the newest one
                    // lies at sampleCount - 1. The analysis must therefore come after the write
                    // and the increment.
                    tracker.analyseFrame (ring.data(), CorrectionEngine::ringMask, sampleCount);
                    if (onFrame)
                        onFrame (sampleCount);
                }
            }
        }

        // One frame whose whole history is a sine at hz (silence for 0): the samples the tracker
        // sees are replaced completely, so each frame's verdict is set by its own tone.
        void frame (double hz, float amplitude = 0.5f)
        {
            // Enough samples to refill both things the tracker reads, the full-rate span and the
            // decimated history: at 44100 Hz the larger of 1681 and 417 x 4, plus 64, which is
            // 1745.
            const int length = std::max (tracker.fullLength, tracker.historyLength * tracker.decimation) + 64;
            for (int i = 0; i < length; ++i)
            {
                pushOne (hz > 0.0 ? amplitude * static_cast<float> (std::sin (phase)) : 0.0f);
                // The phase carries over to the next call, so two frames of the same tone join
                // without a click. At 0 Hz it stands still.
                phase = std::fmod (phase + twoPi * hz / sampleRate, twoPi);
            }
            analyse();
        }

        // One more analysis of unchanged samples. It advances the tracker's frame counters cheaply
        // and leaves the hop countdown alone.
        void analyse()
        {
            tracker.analyseFrame (ring.data(), CorrectionEngine::ringMask, sampleCount);
        }

        // The same steps as in feed() but without the countdown, so frame() makes exactly one
        // analysis however many samples it pushes.
        void pushOne (float x)
        {
            ring[static_cast<size_t> (sampleCount & CorrectionEngine::ringMask)] = x;
            ++sampleCount;
            tracker.pushSample (x);
        }

        double sampleRate;
        int hopSize;
        int hopCountdown = 0;
        std::vector<float> ring;
        int64_t sampleCount = 0;
        double phase = 0.0;
        PitchTracker tracker;
    };

    // Phase-continuous tone whose frequency follows hzAt (seconds -> Hz), with the harmonic
    // amplitudes given (index 0 = fundamental), each harmonic dropped above 0.45 of the rate.
    std::vector<float> glidingTone (const std::function<double (double)>& hzAt, double rate, int numSamples,
                                    const std::vector<float>& amplitudes)
    {
        std::vector<float> out (static_cast<size_t> (numSamples));
        double phase = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double hz = hzAt (i / rate);
            double v = 0.0;
            // Index 0 may be 0 for a missing fundamental. The limit at 0.45 of the rate keeps
            // harmonics from folding back into the audible range as false tones.
            for (size_t h = 0; h < amplitudes.size(); ++h)
                if (hz * static_cast<double> (h + 1) < 0.45 * rate)
                    v += amplitudes[h] * std::sin (phase * static_cast<double> (h + 1));
            out[static_cast<size_t> (i)] = static_cast<float> (v);
            // Wrapping by a whole turn is harmless for the harmonics too, as they use whole
            // multiples of this phase.
            phase = std::fmod (phase + twoPi * hz / rate, twoPi);
        }
        return out;
    }

    // Harmonic h has the amplitude level / h: 0.4, 0.2, 0.133 and so on.
    std::vector<float> sawtoothAmplitudes (int harmonics, float level)
    {
        std::vector<float> amplitudes;
        for (int h = 1; h <= harmonics; ++h)
            amplitudes.push_back (level / static_cast<float> (h));
        return amplitudes;
    }

    std::vector<float> withNoise (std::vector<float> x, float noiseRms, unsigned seed)
    {
        // The fixed seed gives the same noise on every run, so a failure can be repeated.
        std::mt19937 generator (seed);
        std::normal_distribution<float> noise (0.0f, noiseRms);
        for (auto& v : x)
            v += noise (generator);
        return x;
    }

    // A distance without sign. It is the same for periods as for frequencies, since swapping the
    // ratio changes the sign alone; times 1200 it is in cents.
    double octaves (double a, double b)
    {
        return std::abs (std::log2 (a / b));
    }
}

//==============================================================================
TEST (PitchTrackerConfiguration, DerivedValuesFollowTheSampleRate)
{
    struct Case
    {
        double rate;
        int decimation, windowLength, minWindowLength, minLag, maxLag, historyLength, fullLength, refineStride;
        double shortestPeriod, longestPeriod;
        int referenceTimeout;
    };

    // The decimation is the rate over 11025, rounded: 96000 gives 8.7 and so 9. The rows for 16537
    // and 16538 lie on either side of 1.5 x 11025 = 16537.5. Two relations hold in every row:
    // historyLength is windowLength + maxLag + 2, as in 256 + 159 + 2 = 417, and the period limits
    // are 5% wider than 70 to 1000 Hz, as in 630 x 1.05 = 661.5.
    const Case cases[] = {
        { 44100.0, 4, 256, 88, 11, 159, 417, 1681, 3, 41.895, 661.5, 668 },
        { 48000.0, 4, 278, 96, 12, 173, 453, 1825, 3, 45.6, 720.0, 666 },
        { 96000.0, 9, 247, 85, 10, 154, 403, 3645, 6, 91.2, 1440.0, 666 },
        // Below 1.5 x 11025 Hz nothing is decimated.
        { 16537.0, 1, 384, 132, 16, 238, 624, 634, 1, 15.71015, 248.055, 661 },
        { 8000.0, 1, 186, 64, 8, 116, 304, 314, 1, 7.6, 120.0, 666 },
        { 16538.0, 2, 192, 66, 8, 120, 314, 639, 1, 15.7111, 248.07, 661 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Goes through the engine and not the rig, because the reference timeout is set from
        // outside the tracker. This ties the rig's copy of that formula to the real one.
        CorrectionEngine engine;
        engine.prepare (c.rate);
        const auto& t = engine.tracker;

        EXPECT_EQ (t.decimation, c.decimation);
        EXPECT_EQ (t.windowLength, c.windowLength);
        EXPECT_EQ (t.minWindowLength, c.minWindowLength);
        EXPECT_EQ (t.minLag, c.minLag);
        EXPECT_EQ (t.maxLag, c.maxLag);
        EXPECT_EQ (t.historyLength, c.historyLength);
        EXPECT_EQ (t.fullLength, c.fullLength);
        EXPECT_EQ (t.refineStride, c.refineStride);
        EXPECT_EQ (t.refineSteps, c.decimation + 1);
        EXPECT_EQ (t.fullWindow, c.decimation * c.windowLength);
        EXPECT_NEAR (t.shortestPeriod, c.shortestPeriod, 1.0e-4);
        EXPECT_NEAR (t.longestPeriod, c.longestPeriod, 1.0e-4);
        EXPECT_EQ (t.referenceTimeout, c.referenceTimeout);

        EXPECT_EQ (t.history.size(), static_cast<size_t> (2 * c.historyLength));
        // Gives valid indices from 0 to maxLag + 1.
        EXPECT_EQ (t.cmndf.size(), static_cast<size_t> (c.maxLag + 2));
        // 80 x pi is 2 x pi x 40, so the coefficient belongs to 40 Hz and moves towards 1 as the
        // rate rises.
        EXPECT_NEAR (t.dcCoefficient, 1.0 - 80.0 * 3.141592653589793 / c.rate, 1.0e-12);
    }

    CorrectionEngine engine;
    engine.prepare (44100.0);
    EXPECT_NEAR (engine.tracker.dcCoefficient, 0.994301, 5.0e-7);
}

TEST (PitchTrackerConfiguration, PrepareStartsAfreshAndKeepsTheWindowMode)
{
    TrackerRig rig (44100.0, true);
    // Half a second of tone first moves the state away from its start values; on a fresh tracker
    // the checks below would prove nothing.
    rig.feed (testing_helpers::sine (220.0, 44100.0, 22050));
    ASSERT_TRUE (rig.tracker.voiced);

    rig.tracker.prepare (48000.0, lowestHz, highestHz);
    const auto& t = rig.tracker;

    // The window mode is a setting and not tracking state, so prepare() must leave it alone.
    EXPECT_TRUE (t.adaptiveWindow);
    EXPECT_FALSE (t.voiced);
    EXPECT_EQ (t.periodSamples, 0.0);
    EXPECT_EQ (t.clarity, 0.0);
    EXPECT_EQ (t.lastPeriod, 0.0);
    // Starts far above the six frames after which the last period is forgotten, so a fresh tracker
    // behaves as if after a long silence.
    EXPECT_EQ (t.unvoicedFrames, 1000);
    EXPECT_EQ (t.periodHistoryCount, 0);
    EXPECT_FALSE (t.hasReference);
    EXPECT_EQ (t.historyWritePos, 0);
    EXPECT_EQ (t.decimCount, 0);
    EXPECT_TRUE (std::all_of (t.history.begin(), t.history.end(), [] (float v)
                              {
                                  return testing_helpers::exactlyEqual (v, 0.0f);
                              }));
    // A curve of ones has no dips, so nothing from the earlier tone can be taken for a period.
    EXPECT_TRUE (std::all_of (t.cmndf.begin(), t.cmndf.end(), [] (float v)
                              {
                                  return testing_helpers::exactlyEqual (v, 1.0f);
                              }));
}

//==============================================================================
TEST (PitchTrackerTones, SteadySineIsVoicedWithItsExactPeriod)
{
    struct Case
    {
        double rate;
        double period;
    };
    // The period is the rate over 220 Hz and falls between whole samples, so the result depends on
    // interpolation.
    const Case cases[] = { { 44100.0, 200.4545 }, { 48000.0, 218.1818 } };

    for (const bool adaptive : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.rate << (adaptive ? " adaptive" : " normal"));
            TrackerRig rig (c.rate, adaptive);
            int checked = 0, voiced = 0;
            double worstError = 0.0, lowestClarity = 1.0;

            // The window holds only the tone once historyLength decimated samples have passed.
            const int64_t settled = rig.tracker.historyLength * rig.tracker.decimation + 2 * rig.hopSize;
            rig.feed (testing_helpers::sine (220.0, c.rate, static_cast<int> (c.rate)), [&] (int64_t n)
                      {
                          if (n < settled)
                              return;
                          ++checked;
                          voiced += rig.tracker.voiced ? 1 : 0;
                          // Keeps the worst frame, not an average, so a single slip fails the
                          // test.
                          worstError = std::max (worstError, std::abs (rig.tracker.periodSamples - c.period));
                          lowestClarity = std::min (lowestClarity, rig.tracker.clarity);
                      });

            // One second holds 334 hops at 44100 Hz, of which 14 are skipped as unsettled. The
            // check makes sure that the callback really ran, or the limits below would pass on
            // their start values.
            EXPECT_GT (checked, 300);
            EXPECT_EQ (voiced, checked);
            // A hundredth of a sample in 200 is less than a tenth of a cent.
            EXPECT_LT (worstError, 0.01);
            EXPECT_GT (lowestClarity, 0.999);
        }
    }
}

TEST (PitchTrackerTones, HarmonicRichAndHardInputsGiveTheFundamental)
{
    struct Case
    {
        const char* name;
        double hz;
        std::vector<float> amplitudes;
    };

    // Octave traps. With the fundamental missing, the harmonics still share the full period, so
    // the 196 Hz tone must not be read as 392 Hz. A strong second harmonic makes half the period
    // fit almost as well as the whole.
    const Case cases[] = {
        { "sawtooth 110 Hz", 110.0, sawtoothAmplitudes (60, 0.4f) },
        { "sawtooth 233 Hz", 233.0, sawtoothAmplitudes (40, 0.4f) },
        { "sawtooth 587 Hz", 587.0, sawtoothAmplitudes (12, 0.4f) },
        { "weak fundamental 150 Hz", 150.0, { 0.05f, 0.4f, 0.3f, 0.2f, 0.1f } },
        { "missing fundamental 196 Hz", 196.0, { 0.0f, 0.4f, 0.3f, 0.2f, 0.15f, 0.1f } },
        { "missing fundamental 98 Hz", 98.0, { 0.0f, 0.3f, 0.3f, 0.2f, 0.15f, 0.1f, 0.05f } },
        { "strong second harmonic 130 Hz", 130.0, { 0.2f, 0.5f, 0.1f } },
        { "strong second harmonic 330 Hz", 330.0, { 0.15f, 0.5f, 0.1f, 0.05f } },
        { "low voice 75 Hz", 75.0, { 0.3f, 0.3f, 0.2f, 0.1f } },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate);
            TrackerRig rig (rate);
            const double truePeriod = rate / c.hz;
            const int64_t settled = rig.tracker.historyLength * rig.tracker.decimation + 2 * rig.hopSize;
            int checked = 0, voiced = 0;
            double worstCents = 0.0;

            const auto tone = glidingTone ([&] (double)
                                           {
                                               return c.hz;
                                           },
                                           rate, static_cast<int> (rate * 0.5), c.amplitudes);
            rig.feed (tone, [&] (int64_t n)
                      {
                          if (n < settled)
                              return;
                          ++checked;
                          if (rig.tracker.voiced)
                          {
                              ++voiced;
                              // Measured on voiced frames alone, as periodSamples keeps an older
                              // value while unvoiced. The equal counts below then make sure no
                              // frame was left out.
                              worstCents = std::max (worstCents, 1200.0 * octaves (rig.tracker.periodSamples, truePeriod));
                          }
                      });

            EXPECT_EQ (voiced, checked);
            EXPECT_LT (worstCents, 1.5);
        }
    }
}

TEST (PitchTrackerTones, SweepAcrossTheRangeMakesNoOctaveErrors)
{
    // Exponential glide 70 -> 1000 Hz and back, with a few voice-like harmonics.
    constexpr double seconds = 4.0;
    const auto hzAt = [] (double t)
    {
        const double half = seconds * 0.5;
        // Runs from 0 up to 1 at half time and back, as an exponent: at one second it is 0.5 and
        // the tone is 70 x sqrt (1000 / 70), about 265 Hz.
        const double position = t < half ? t / half : (seconds - t) / half;
        return 70.0 * std::pow (1000.0 / 70.0, position);
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        TrackerRig rig (rate);
        const auto tone = glidingTone (hzAt, rate, static_cast<int> (rate * seconds), { 0.4f, 0.2f, 0.1f, 0.05f });
        int checked = 0, voiced = 0, octaveErrors = 0;
        double worstCents = 0.0;

        rig.feed (tone, [&] (int64_t n)
                  {
                      if (n < rig.tracker.historyLength * rig.tracker.decimation * 2)
                          return;
                      ++checked;
                      if (! rig.tracker.voiced)
                          return;
                      ++voiced;
                      // The window's centre lies half a window behind the newest sample.
                      const double t = (static_cast<double> (n) - 0.5 * rig.tracker.fullWindow) / rate;
                      // The tone moves about 2300 cents per second, so at 44100 Hz half a window,
                      // 512 samples, is worth some 27 cents. Compared with the newest sample's
                      // pitch, a correct reading would use up most of the 40 allowed.
                      const double cents = 1200.0 * octaves (rig.tracker.periodSamples, rate / hzAt (t));
                      worstCents = std::max (worstCents, cents);
                      // Beyond 600 cents the reading is nearer to an octave away than to the true
                      // pitch.
                      octaveErrors += cents > 600.0 ? 1 : 0;
                  });

        EXPECT_EQ (octaveErrors, 0);
        EXPECT_LT (worstCents, 40.0);
        // Leaves room for two unvoiced frames in a hundred, while the pitch limits above apply to
        // every voiced one.
        EXPECT_GT (voiced, checked * 98 / 100);
    }
}

//==============================================================================
TEST (PitchTrackerSilence, SilenceAndVeryQuietInputStayUnvoiced)
{
    struct Case
    {
        const char* name;
        std::vector<float> signal;
    };

    // A 220 Hz sine of amplitude 2.5e-4 has a mean square of 3.1e-8, under the gate.
    const Case cases[] = {
        { "silence", std::vector<float> (44100, 0.0f) },
        { "quiet sine", testing_helpers::sine (220.0, 44100.0, 44100, 2.5e-4f) },
        { "quiet noise", withNoise (std::vector<float> (44100, 0.0f), 1.5e-4f, 7) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrackerRig rig (44100.0);
        int voicedFrames = 0;
        double highestClarity = 0.0;

        rig.feed (c.signal, [&] (int64_t)
                  {
                      voicedFrames += rig.tracker.voiced ? 1 : 0;
                      highestClarity = std::max (highestClarity, rig.tracker.clarity);
                  });

        EXPECT_EQ (voicedFrames, 0);
        // Exactly zero, not merely small: input under the gate gets no clarity at all.
        EXPECT_EQ (highestClarity, 0.0);
        EXPECT_EQ (rig.tracker.periodSamples, 0.0);
    }

    // Just above the gate the same sine is tracked, so the gate and not the tracker rejected it.
    TrackerRig rig (44100.0);
    // Amplitude 4.0e-4 has a mean square of 8.0e-8, so together with the quiet sine's 3.1e-8 this
    // brackets the gate.
    rig.feed (testing_helpers::sine (220.0, 44100.0, 44100, 4.0e-4f));
    EXPECT_TRUE (rig.tracker.voiced);
    EXPECT_NEAR (rig.tracker.periodSamples, 200.4545, 0.01);
}

TEST (PitchTrackerSilence, UnvoicedCounterSaturates)
{
    TrackerRig rig (44100.0);
    rig.feed (testing_helpers::sine (220.0, 44100.0, 4410));
    ASSERT_EQ (rig.tracker.unvoicedFrames, 0);

    // 101000 frames of 132 samples: about five minutes of silence.
    const std::vector<float> silence (static_cast<size_t> (rig.hopSize) * 1000, 0.0f);
    // One batch is 1000 hops. The first few frames may still see the end of the tone, which is why
    // the period is read after the whole batch.
    rig.feed (silence);
    const double heldPeriod = rig.tracker.periodSamples;
    EXPECT_GT (heldPeriod, 0.0);
    // The rest of the 101 batches, so that more than 100000 frames are silent.
    for (int i = 1; i < 101; ++i)
        rig.feed (silence);
    EXPECT_EQ (rig.tracker.unvoicedFrames, 100000);
    EXPECT_EQ (rig.tracker.clarity, 0.0);

    // Another thousand frames leave the counter where it is; the stop at 100000 keeps it from
    // overflowing in an endless silence.
    rig.feed (silence);
    EXPECT_EQ (rig.tracker.unvoicedFrames, 100000);
    EXPECT_FALSE (rig.tracker.voiced);
    EXPECT_EQ (rig.tracker.lastPeriod, 0.0);
    EXPECT_EQ (rig.tracker.periodSamples, heldPeriod) << "the last period is kept while unvoiced";
}

//==============================================================================
TEST (PitchTrackerVoicing, OnsetNeedsTwoAgreeingFrames)
{
    struct Case
    {
        double jumpOctaves;
        bool voicedOnSecond;
    };
    // The two frames agree if they lie within a limit between 0.08 and 0.09 octave, in either
    // direction. From 220 Hz upward, about 232.5 Hz still agrees and 234.2 Hz does not.
    const Case cases[] = { { 0.0, true }, { 0.08, true }, { -0.08, true }, { 0.09, false }, { -0.1, false }, { 0.3, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.jumpOctaves);
        TrackerRig rig (44100.0);
        const double second = 220.0 * std::pow (2.0, c.jumpOctaves);

        rig.frame (220.0);
        EXPECT_FALSE (rig.tracker.voiced);
        EXPECT_NEAR (rig.tracker.lastPeriod, 200.4545, 0.01) << "the first voiced frame counts, but is not reported";

        rig.frame (second);
        EXPECT_EQ (rig.tracker.voiced, c.voicedOnSecond);

        // The same tone again agrees with the frame before it, so voicing comes one frame late
        // after a refused jump.
        rig.frame (second);
        EXPECT_TRUE (rig.tracker.voiced);
        // The period is that of the newer tone whether or not the jump was accepted; the first
        // tone leaves no trace in it.
        EXPECT_NEAR (rig.tracker.periodSamples, 44100.0 / second, 0.01);
    }
}

TEST (PitchTrackerVoicing, GapsBetweenVoicedFrames)
{
    // 'v' = a 220 Hz frame, 's' = a silent one; the verdict wanted after the final 'v'.
    struct Case
    {
        const char* frames;
        bool voiced;
        int historyCount;
    };
    // The history holds at most three periods, so four voiced frames with one gap count 3. In
    // "vsv" the frames on both sides of the single gap still confirm each other; after two gaps
    // the onset rule starts over.
    const Case cases[] = {
        { "vvvsv", true, 3 },   // one gap keeps the period history
        { "vvvssv", false, 1 }, // two restart it
        { "vvvssvv", true, 2 },
        { "vsv", true, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frames);
        TrackerRig rig (44100.0);
        for (const char* f = c.frames; *f != 0; ++f)
            rig.frame (*f == 'v' ? 220.0 : 0.0);

        EXPECT_EQ (rig.tracker.voiced, c.voiced);
        EXPECT_EQ (rig.tracker.periodHistoryCount, c.historyCount);
        // While unvoiced, periodSamples is a held value and says nothing about the final frame.
        if (c.voiced)
        {
            EXPECT_NEAR (rig.tracker.periodSamples, 200.4545, 0.01);
        }
    }
}

TEST (PitchTrackerVoicing, LastPeriodIsForgottenAfterSixUnvoicedFrames)
{
    TrackerRig rig (44100.0, true);
    rig.frame (220.0);
    rig.frame (220.0);

    // Two memories end at different times: the period history at the second silent frame,
    // lastPeriod at the sixth. The window follows one frame later, as frame 6 picks its 500
    // samples before it clears lastPeriod, so frame 7 is the first to use 1024.
    for (int gap = 1; gap <= 7; ++gap)
    {
        SCOPED_TRACE (gap);
        rig.frame (0.0);
        EXPECT_FALSE (rig.tracker.voiced);
        EXPECT_EQ (rig.tracker.unvoicedFrames, gap);
        EXPECT_EQ (rig.tracker.periodHistoryCount, gap >= 2 ? 0 : 2);
        EXPECT_EQ (rig.tracker.lastPeriod > 0.0, gap < 6);
        // The window of this frame was chosen from lastPeriod as it stood before the frame.
        EXPECT_EQ (rig.tracker.fullWindow, gap <= 6 ? 500 : 1024);
    }
}

TEST (PitchTrackerVoicing, AdaptiveWindowFollowsTheLastPeriod)
{
    struct Case
    {
        double hz;
        bool adaptive;
        int window;
    };
    // The adaptive window is 2.5 periods, held between the shortest and the normal length. Period
    // 100 would give 62 and is raised to 88; period 500 would give 312 and is cut to 256.
    const Case cases[] = {
        { 220.0, true, 125 }, // 2.5 x 200.45 / 4
        { 441.0, true, 88 },  // period 100: the shortest window
        { 88.2, true, 256 },  // period 500: the normal window
        { 0.0, true, 256 },   // no last period
        { 220.0, false, 256 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << (c.adaptive ? " adaptive" : " normal"));
        TrackerRig rig (44100.0, c.adaptive);
        rig.frame (c.hz);
        // The first frame has no last period to go by, so the second is the one whose window shows
        // the choice.
        rig.frame (c.hz);
        // fullWindow is in full-rate samples, hence the decimation of 4.
        EXPECT_EQ (rig.tracker.fullWindow, c.window * 4);
        if (c.hz > 0.0)
        {
            EXPECT_NEAR (rig.tracker.lastPeriod, 44100.0 / c.hz, 0.02);
        }
    }
}

TEST (PitchTrackerVoicing, AdaptiveSmoothingGuardsAgainstALoneJump)
{
    // After three voiced frames the normal window reports the median, the adaptive one the
    // newest period unless it jumps away from both the previous frame and the reported period.
    struct Case
    {
        bool adaptive;
        double third;
        double reportedHz;
    };
    // The 247 Hz rows report 220 Hz in both modes for different reasons, one by the median and one
    // by the jump guard. The third row shows that the adaptive mode takes a small change at once.
    const Case cases[] = {
        { false, 247.0, 220.0 }, // median of 220, 220, 247
        { true, 247.0, 220.0 },  // a jump of 0.167 octave is held back
        { true, 226.0, 226.0 },  // 0.039 octave passes
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.third << (c.adaptive ? " adaptive" : " normal"));
        TrackerRig rig (44100.0, c.adaptive);
        rig.frame (220.0);
        rig.frame (220.0);
        rig.frame (c.third);
        EXPECT_TRUE (rig.tracker.voiced);
        EXPECT_NEAR (rig.tracker.periodSamples, 44100.0 / c.reportedHz, 0.02);
        // lastPeriod takes the newest period even where the reported one is held back, so a
        // repeated jump is measured against the new pitch.
        EXPECT_NEAR (rig.tracker.lastPeriod, 44100.0 / c.third, 0.02);
    }
}

TEST (PitchTrackerVoicing, ReferenceLapsesAfterItsTimeout)
{
    TrackerRig rig (44100.0);
    ASSERT_EQ (rig.tracker.referenceTimeout, 668);

    rig.frame (220.0);
    // One clear frame is enough for a reference, although voicing needs two.
    ASSERT_TRUE (rig.tracker.hasReference);
    EXPECT_NEAR (rig.tracker.referencePeriod, 200.4545, 0.01);

    rig.frame (0.0); // frame 1 after the renewal, now silent
    // analyse() repeats the silent frame without new samples; with the frame above it brings the
    // age to 668.
    for (int frame = 2; frame <= 668; ++frame)
        rig.analyse();
    EXPECT_TRUE (rig.tracker.hasReference);
    EXPECT_EQ (rig.tracker.referenceAge, 668);

    // The reference survives an age equal to the timeout and goes on the frame after it.
    rig.analyse();
    EXPECT_FALSE (rig.tracker.hasReference);
}

TEST (PitchTrackerVoicing, ReferenceFollowsCleanFramesSlowly)
{
    TrackerRig rig (44100.0);
    rig.frame (220.0);
    rig.frame (247.0);
    // The reference moves 15% of the way on a logarithmic scale. From 200.45 towards 178.54 the
    // factor is 0.8907 to the power 0.15, about 0.983, which gives 197.0.
    EXPECT_NEAR (rig.tracker.referencePeriod, 200.4545 * std::pow ((44100.0 / 247.0) / 200.4545, 0.15), 0.02);
    EXPECT_EQ (rig.tracker.referenceAge, 0);
}

TEST (PitchTrackerVoicing, ContinuityHoldsTheLastPitchForSevenFrames)
{
    // An octave leap upward: the candidate at the old period stays the choice for seven frames.
    TrackerRig rig (44100.0);
    // A 220 Hz tone also repeats after 400.9 samples, two of its periods. The old period therefore
    // remains a good candidate after the leap, and continuity has something to hold on to.
    rig.frame (110.0);
    rig.frame (110.0);
    ASSERT_NEAR (rig.tracker.lastPeriod, 400.909, 0.02);

    for (int frame = 1; frame <= 7; ++frame)
    {
        SCOPED_TRACE (frame);
        rig.frame (220.0);
        EXPECT_EQ (rig.tracker.continuityHoldCount, frame);
        EXPECT_NEAR (rig.tracker.lastPeriod, 400.909, 0.05);
        EXPECT_TRUE (rig.tracker.voiced);
    }

    // The eighth frame lets go: the new period is taken and the count starts from zero.
    rig.frame (220.0);
    EXPECT_EQ (rig.tracker.continuityHoldCount, 0);
    EXPECT_NEAR (rig.tracker.lastPeriod, 200.4545, 0.01);
    // lastPeriod has already changed, but the reported period is a median of three, so more frames
    // at the new pitch are needed before it follows.
    rig.frame (220.0);
    rig.frame (220.0);
    EXPECT_EQ (rig.tracker.continuityHoldCount, 0);
    EXPECT_NEAR (rig.tracker.periodSamples, 200.4545, 0.01);
}

//==============================================================================
TEST (PitchTrackerSteps, NormalisedDifferenceOfKnownWindows)
{
    PitchTracker tracker;
    tracker.prepare (44100.0, lowestHz, highestHz);

    struct Case
    {
        const char* name;
        double hz;
        int lag;
        double expected;
        double tolerance;
    };
    // At 44100 Hz the tone's period is 100 samples. Half a period later the sine is inverted, so
    // the squared difference is 4E against two energies of E each, which gives 2. A quarter period
    // later the two are unrelated, which gives 1.
    const Case cases[] = {
        { "exact period", 441.0, 100, 0.0, 1.0e-9 },
        { "half period of a sine", 441.0, 50, 2.0, 1.0e-6 },
        { "quarter period of a sine", 441.0, 25, 1.0, 0.02 },
    };

    std::vector<float> buffer (static_cast<size_t> (tracker.fullLength));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = static_cast<float> (std::sin (twoPi * c.hz * static_cast<double> (i) / 44100.0));

        // The window is the newest end of the buffer. The samples in front of it are what it is
        // compared with, so the lag must not reach back past the buffer's start.
        const float* window = buffer.data() + tracker.fullLength - tracker.fullWindow;
        double energy = 0.0;
        // The energy must use the same stride as the difference, or the ratio of the two loses its
        // scale.
        for (int j = 0; j < tracker.fullWindow; j += tracker.refineStride)
            energy += static_cast<double> (window[j]) * window[j];

        EXPECT_NEAR (tracker.normalisedDifference (window, energy, c.lag), c.expected, c.tolerance);
        // A real ratio cannot exceed 2, because (a - b)² is at most 2 (a² + b²). The value 1.0e9
        // thus keeps a lag of 1 from winning any search for the minimum.
        EXPECT_EQ (tracker.normalisedDifference (window, energy, 1), 1.0e9);
    }

    // Unrelated noise sits near 1.
    std::mt19937 generator (3);
    std::normal_distribution<float> noise;
    for (auto& v : buffer)
        v = noise (generator);
    const float* window = buffer.data() + tracker.fullLength - tracker.fullWindow;
    double energy = 0.0;
    for (int j = 0; j < tracker.fullWindow; j += tracker.refineStride)
        energy += static_cast<double> (window[j]) * window[j];
    EXPECT_NEAR (tracker.normalisedDifference (window, energy, 137), 1.0, 0.15);
}

TEST (PitchTrackerSteps, RefinementDescendsAtMostRefineSteps)
{
    PitchTracker tracker;
    tracker.prepare (44100.0, lowestHz, highestHz);
    ASSERT_EQ (tracker.refineSteps, 5);

    // Not a whole number, so the right answer needs interpolation between lags 100 and 101.
    constexpr double period = 100.37;
    std::vector<float> buffer (static_cast<size_t> (tracker.fullLength));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<float> (0.5 * std::sin (twoPi * static_cast<double> (i) / period)
                                        + 0.2 * std::sin (2.0 * twoPi * static_cast<double> (i) / period));

    const float* window = buffer.data() + tracker.fullLength - tracker.fullWindow;
    double energy = 0.0;
    for (int j = 0; j < tracker.fullWindow; j += tracker.refineStride)
        energy += static_cast<double> (window[j]) * window[j];

    struct Case
    {
        double estimate;
        double lag;
        double tolerance;
        bool periodic;
    };
    // The search walks downhill over whole lags and then interpolates. From 107 five steps end at
    // 102, and from 93 at 98, still on the slope; there the whole lag is returned as it is, hence
    // the tolerance of zero.
    const Case cases[] = {
        { 100.4, period, 0.02, true },
        { 97.6, period, 0.02, true },  // three steps right
        { 104.9, period, 0.02, true }, // five steps left
        { 107.2, 102.0, 0.0, false },  // seven away: stops after five steps, not at a minimum
        { 93.0, 98.0, 0.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.estimate);
        double lag = 0.0, aperiodicity = 0.0;
        tracker.refineCandidate (window, energy, c.estimate, lag, aperiodicity);
        EXPECT_NEAR (lag, c.lag, c.tolerance);
        if (c.periodic)
        {
            EXPECT_LT (aperiodicity, 1.0e-4);
        }
        else
        {
            // Off a minimum there is no interpolation, so the score is that of the whole lag,
            // exactly.
            EXPECT_EQ (aperiodicity, tracker.normalisedDifference (window, energy, static_cast<int> (c.lag)));
        }
    }
}

TEST (PitchTrackerSteps, InterpolatedMinimumLag)
{
    PitchTracker tracker;
    tracker.prepare (44100.0, lowestHz, highestHz);

    // cmndf values at lags 19, 20 and 21 and the full-rate lag (decimation 4) they give.
    struct Case
    {
        const char* name;
        float prev, mid, next;
        double lag;
    };
    // The vertex lies 0.5 x (prev - next) / (prev - 2 mid + next) from the middle. The first row
    // gives 0.5 x -0.8 / 2.0 = -0.2, so 19.8. The fourth gives -1.5 and is held at -0.5. With a
    // curvature of zero or below there is no minimum to find, and the middle lag stands.
    const Case cases[] = {
        { "parabola with its vertex at 19.8", 0.74f, 0.14f, 1.54f, 19.8 * 4 },
        { "parabola with its vertex at 20.3", 1.79f, 0.19f, 0.59f, 20.3 * 4 },
        { "flat toward the right", 0.3f, 0.2f, 0.2f, 20.5 * 4 },
        { "vertex beyond the left neighbour", 0.1f, 0.2f, 0.4f, 19.5 * 4 },
        { "no curvature", 0.2f, 0.2f, 0.2f, 20.0 * 4 },
        { "a maximum", 0.1f, 0.5f, 0.1f, 20.0 * 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tracker.cmndf[19] = c.prev;
        tracker.cmndf[20] = c.mid;
        tracker.cmndf[21] = c.next;
        EXPECT_NEAR (tracker.interpolateMinimum (20), c.lag, 1.0e-5);
    }
}

TEST (PitchTrackerSteps, NormalisationDividesOnlyByRunningSumsAboveTheFloor)
{
    // Two groups of four lags and a tail of three, so that every form runs its vector part and
    // its scalar tail. Lags 1 to 5 have running sums at or below the floor, as a window that
    // repeats at every short lag gives; dividing there first raises the flags that trap in a host
    // that unmasks floating-point exceptions.
    constexpr int maxLag = 11;
    std::vector<double> d (maxLag + 1, 0.0), runningSums (maxLag + 1, 0.0);
    // With a running sum of zero, lag 4 would be 0.5 / 0 and lags 1 to 3 would be 0 / 0, one for
    // each of the two flags tested below.
    d[4] = d[5] = 0.5;
    // Above zero but below the floor, so a test against zero alone would not be enough.
    runningSums[5] = 1.0e-31;
    for (size_t tau = 6; tau <= maxLag; ++tau)
    {
        d[tau] = 0.25 * static_cast<double> (tau);
        runningSums[tau] = 2.0 * static_cast<double> (tau);
    }

    testing_helpers::onEveryInstructionSet ([&]
                                            {
                                                // Filled with -1 so that a lag the vector part or
                                                // the tail leaves out is noticed.
                                                std::vector<float> out (maxLag + 1, -1.0f);
                                                // The flags are sticky: they are cleared right
                                                // before the call and read right after it, so
                                                // nothing else can set them.
                                                std::feclearexcept (FE_ALL_EXCEPT);
                                                VectorPaths::normaliseDifferences (d.data(), runningSums.data(), maxLag, out.data());
                                                EXPECT_EQ (std::fetestexcept (FE_INVALID | FE_DIVBYZERO), 0);

                                                // Above the floor the value is lag x d / running
                                                // sum: for lag 6 it is 6 x 1.5 / 12 = 0.75. At or
                                                // below it the value is 1, meaning no periodicity.
                                                for (size_t tau = 1; tau <= maxLag; ++tau)
                                                    EXPECT_EQ (out[tau], tau <= 5 ? 1.0f : static_cast<float> (static_cast<double> (tau) * d[tau] / runningSums[tau])) << "lag " << tau;
                                            });
}

TEST (PitchTrackerSteps, MinimaAndCandidatesOfTheDifferenceFunction)
{
    PitchTracker tracker;
    tracker.prepare (44100.0, lowestHz, highestHz);

    // Writes the curve directly, so each block below tests the search without any audio. Each one
    // first fills the whole curve, which clears the dips of the block before.
    const auto dip = [&] (int tau, float value)
    {
        tracker.cmndf[static_cast<size_t> (tau)] = value;
    };

    {
        SCOPED_TRACE ("a flat bottom counts once, at its first lag");
        std::fill (tracker.cmndf.begin(), tracker.cmndf.end(), 1.0f);
        dip (30, 0.3f);
        dip (31, 0.3f);
        dip (60, 0.1f);
        dip (61, 0.1f);
        float best = 0.0f;
        EXPECT_EQ (tracker.findBestMinimum (best), 60);
        // With 1.0, 0.1 and 0.1 around lag 60, the parabola's lowest point lies at 60.5 with the
        // value 0.1 - 0.1125 = -0.0125, which is raised to 0.
        EXPECT_EQ (best, 0.0f) << "a vertex below zero is raised to zero";

        PitchTracker::CandidateList candidates;
        // The limit is 1.3 x 0 + 0.1, so the dip at 30, whose vertex is about 0.21, is left out.
        ASSERT_EQ (tracker.collectCandidates (best, 60, candidates), 1);
        EXPECT_DOUBLE_EQ (candidates[0].lag, 60.5 * 4);
    }

    {
        SCOPED_TRACE ("a falling curve has no minimum");
        for (size_t tau = 0; tau < tracker.cmndf.size(); ++tau)
            tracker.cmndf[tau] = 1.0f - static_cast<float> (tau) / 400.0f;
        float best = 0.0f;
        // Callers must check for -1 before using the result as an index; the value beside it is
        // then 1.0e9.
        EXPECT_EQ (tracker.findBestMinimum (best), -1);
        EXPECT_EQ (best, 1.0e9f);
    }

    {
        SCOPED_TRACE ("minima below minLag or at maxLag do not count");
        std::fill (tracker.cmndf.begin(), tracker.cmndf.end(), 1.0f);
        // Both dips are deeper than the one at 50, so the search would choose them if its bounds
        // were off by one.
        dip (tracker.minLag - 1, 0.0f);
        dip (tracker.maxLag, 0.0f);
        dip (50, 0.4f);
        float best = 0.0f;
        EXPECT_EQ (tracker.findBestMinimum (best), 50);
        EXPECT_FLOAT_EQ (best, 0.4f);
    }

    {
        SCOPED_TRACE ("five from the scan, the best appended");
        std::fill (tracker.cmndf.begin(), tracker.cmndf.end(), 1.0f);
        // Nine dips pass the limit of 1.3 x 0.1 + 0.1 = 0.23, but the scan stops after five, at
        // lag 60. It does not reach the best one at 120, which must be added as the sixth.
        for (int tau = 20; tau <= 100; tau += 10)
            dip (tau, 0.2f);
        dip (120, 0.1f);
        dip (140, 0.6f); // too shallow against 1.3 x best + 0.1

        float best = 0.0f;
        const int bestTau = tracker.findBestMinimum (best);
        ASSERT_EQ (bestTau, 120);

        PitchTracker::CandidateList candidates;
        ASSERT_EQ (tracker.collectCandidates (best, bestTau, candidates), 6);
        for (int i = 0; i < 5; ++i)
            EXPECT_DOUBLE_EQ (candidates[static_cast<size_t> (i)].lag, (20.0 + 10.0 * i) * 4);
        EXPECT_DOUBLE_EQ (candidates[5].lag, 480.0);
    }

    {
        SCOPED_TRACE ("the best inside the scan is not repeated");
        std::fill (tracker.cmndf.begin(), tracker.cmndf.end(), 1.0f);
        // The limit is 1.3 x 0.05 + 0.1 = 0.165: 0.15 passes, 0.2 and 0.9 do not. The best one, at
        // 40, is met in the scan and so not added again.
        dip (20, 0.15f);
        dip (40, 0.05f);
        dip (60, 0.2f);
        dip (80, 0.9f);
        float best = 0.0f;
        const int bestTau = tracker.findBestMinimum (best);
        PitchTracker::CandidateList candidates;
        ASSERT_EQ (tracker.collectCandidates (best, bestTau, candidates), 2);
        EXPECT_DOUBLE_EQ (candidates[0].lag, 80.0);
        EXPECT_DOUBLE_EQ (candidates[1].lag, 160.0);
    }
}

TEST (PitchTrackerSteps, RefinementSpanIsTheNewestInputAcrossTheRingEnd)
{
    // Frames before fullLength samples exist read the ring's end; later ones cross index 65535.
    TrackerRig rig (44100.0);
    // Marks the slot just before sample 0. An early frame has to show this value there, so a span
    // padded with zeros would be noticed.
    rig.ring.back() = 0.25f;
    int framesChecked = 0, mismatches = 0;
    bool sawEarlyFrame = false, sawWrappingFrame = false;

    rig.feed (testing_helpers::sine (220.0, 44100.0, 70000), [&] (int64_t n)
              {
                  const int length = rig.tracker.fullLength;
                  const bool early = n < length;
                  // These frames begin before index 65536 and end after it, so their span lies in
                  // two pieces of the ring.
                  const bool wrapping = n > CorrectionEngine::ringSize && n - length < CorrectionEngine::ringSize;
                  if (! early && ! wrapping)
                      return;
                  // Only frames that reach the refinement read the span; a voiced verdict shows that one did.
                  if (rig.tracker.unvoicedFrames != 0)
                      return;

                  sawEarlyFrame = sawEarlyFrame || early;
                  sawWrappingFrame = sawWrappingFrame || wrapping;
                  ++framesChecked;
                  for (int k = 0; k < length; ++k)
                  {
                      // For early frames n - length + k is negative. The unsigned conversion and
                      // the mask turn -1 into 65535, the ring's last slot.
                      const auto index = static_cast<uint64_t> (n - length + k) & CorrectionEngine::ringMask;
                      mismatches += testing_helpers::exactlyEqual (*rig.tracker.refinementRows.rowAt (k), static_cast<double> (rig.ring[index])) ? 0 : 1;
                  }
              });

    // Without these checks the test would pass if no frame of one kind had come up.
    EXPECT_TRUE (sawEarlyFrame);
    EXPECT_TRUE (sawWrappingFrame);
    EXPECT_GT (framesChecked, 10);
    EXPECT_EQ (mismatches, 0);
}

//==============================================================================
TEST (PitchTrackerInEngine, EngineFeedsTheTrackerItsInput)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        CorrectionEngine engine;
        engine.prepare (rate);
        auto signal = testing_helpers::sine (330.0, rate, static_cast<int> (rate * 0.3));
        // A NaN that got into a recursive filter or a running sum would stay there, so correct
        // tracking at the end shows that it did not reach the tracker's state.
        signal[100] = std::numeric_limits<float>::quiet_NaN();

        // Blocks of 512 are no multiple of the hop, so analyses fall inside blocks; the last block
        // takes what is left.
        for (size_t start = 0; start < signal.size(); start += 512)
            engine.process (signal.data() + start, static_cast<int> (std::min<size_t> (512, signal.size() - start)));

        EXPECT_TRUE (engine.tracker.voiced);
        EXPECT_NEAR (engine.tracker.periodSamples, rate / 330.0, 0.01);
        EXPECT_GT (engine.tracker.clarity, 0.999);
    }
}

TEST (PitchTrackerSteps, RefinementRowsGiveTheStridedSums)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        PitchTracker tracker;
        tracker.prepare (rate, lowestHz, highestHz);

        std::mt19937 generator (7);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        std::vector<float> span (static_cast<size_t> (tracker.fullLength));
        for (size_t i = 0; i < span.size(); ++i)
            span[i] = static_cast<float> (0.5 * std::sin (twoPi * 233.0 * static_cast<double> (i) / rate)) + noise (generator);

        // The largest coarse lag plus one, in full-rate samples: 160 x 4 = 640 at 44100 Hz.
        const int limit = (tracker.maxLag + 1) * tracker.decimation;

        // The normal window, the shortest adaptive one and one whose length leaves a ragged tail.
        for (const int window : { tracker.windowLength, tracker.minWindowLength, tracker.minWindowLength + 7 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, window " << window);
            // Set by hand, because no analysis runs here to choose the window.
            tracker.fullWindow = window * tracker.decimation;
            tracker.refinementRows.hold (span.data());

            const float* start = span.data() + tracker.fullLength - tracker.fullWindow;
            double energy = 0.0;
            for (int j = 0; j < tracker.fullWindow; j += tracker.refineStride)
                energy += static_cast<double> (start[j]) * start[j];

            testing_helpers::onEveryInstructionSet ([&]
                                                    {
                                                        const double rowsEnergy = tracker.refinementWindowEnergy();
                                                        // Compared with a tolerance, since adding the same
                                                        // terms in another order rounds differently.
                                                        EXPECT_NEAR (rowsEnergy, energy, energy * 1.0e-13);

                                                        // Starts at 0 and goes one past the limit, so both
                                                        // forms must also agree on lags outside the usual
                                                        // range. They are given the same energy, so the
                                                        // results have to match exactly and not just
                                                        // closely.
                                                        for (int lag = 0; lag <= limit + 1; ++lag)
                                                            ASSERT_EQ (tracker.refinementDifference (rowsEnergy, lag), tracker.normalisedDifference (start, rowsEnergy, lag)) << "lag " << lag;
                                                    });
        }
    }
}
