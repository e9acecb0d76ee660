#include "CorrectionEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 2.0 * pi;
    constexpr double lowestTrackedHz = 70.0;
    constexpr double highestTrackedHz = 1000.0;
    constexpr double shortestPeriodHz = 1100.0;
    constexpr double longestPeriodHz = 65.0;
    constexpr float largestUsableSample = 1.0e6f;
    constexpr int64_t firstReadableSample = 9; // the output stays silent until the delayed sample of this number, where the head is placed
    constexpr int readBatch = SincReader::batchSize;

    using SincReader::HeadBatch;

    constexpr double kaiserBeta = 6.0;
    constexpr double kaiserI0OfBeta = 67.23440697647796;
    constexpr double kaiserHalfWidth = 8.0;

    // Modified Bessel function of the first kind, order 0, as its power series.
    double besselI0 (double y)
    {
        double sum = 1.0, term = 1.0;
        for (int m = 1; m < 40; ++m)
        {
            const auto f = y / (2.0 * m);
            term *= f * f;
            sum += term;
        }
        return sum;
    }

    // The engine hears silence for a sample that is not finite or too large to use.
    float usableSample (float v) { return std::abs (v) < largestUsableSample ? v : 0.0f; }

    // A read position clamped into the history written so far, so that every tap lies in it.
    double clampToHistory (double position, int64_t written)
    {
        return std::max (static_cast<double> (CorrectionEngine::tapsBefore + 1),
                         std::min (static_cast<double> (written - CorrectionEngine::guardSamples), position));
    }

    // What one output sample needs from the engine's state at its own time. Left
    // uninitialised on purpose: process fills what each read uses. The reads of a batch are its
    // last samples, one after another, and so are their dry samples.
    struct PendingRead
    {
        int outgoing;           // its outgoing head among the batch's fading heads; -1 when not fading
        double fadeWeight;      // share of the outgoing head (when fading)
        double fadeCorrelation; // (when fading)
    };

    // out[r] = the dry mix of ring sample firstDry + r with wet[r].
    void mixWithDry (const float* ring, int64_t firstDry, const float* wet, int count, float wetMix, float* out)
    {
        const float dryShare = 1.0f - wetMix;
        const auto first = static_cast<size_t> (firstDry & CorrectionEngine::ringMask);

        if (first + static_cast<size_t> (count) <= CorrectionEngine::ringSize)
        {
            const float* const dry = ring + first;
            for (int r = 0; r < count; ++r)
                out[r] = dryShare * dry[r] + wetMix * wet[r];
            return;
        }

        for (int r = 0; r < count; ++r)
            out[r] = dryShare * ring[(firstDry + r) & CorrectionEngine::ringMask] + wetMix * wet[r];
    }

    // The wet samples of a batch of reads, mixed into out with the dry ones from ring sample
    // firstDry on.
    void renderReads (const PendingRead* reads, int count, HeadBatch& incoming, HeadBatch& outgoing,
                      const float* ring, float wetMix, int64_t firstDry, float* out)
    {
        incoming.interpolate();
        if (outgoing.count > 0)
        {
            outgoing.interpolate();

            for (int r = 0; r < count; ++r)
            {
                const auto& read = reads[r];
                if (read.outgoing < 0)
                    continue;

                // Smoothstep crossfade from the outgoing head (b) to the incoming one (a), with
                // the gain lift that keeps uncorrelated heads at constant power.
                const double w = read.fadeWeight;
                const double a = incoming.values[r];
                const double b = outgoing.values[read.outgoing];
                const double wet = (a * (1.0 - w) + b * w) / std::sqrt (1.0 - (1.0 - read.fadeCorrelation) * 2.0 * w * (1.0 - w));
                incoming.values[r] = static_cast<float> (wet);
            }
        }

        mixWithDry (ring, firstDry, incoming.values, count, wetMix, out);
    }

    double smoothingCoefficient (double timeMs, double sampleRate)
    {
        const auto c = 1.0 - std::exp (-1.0 / std::max (1.0, timeMs * 0.001 * sampleRate));
        return std::clamp (c, 2.0e-5, 1.0);
    }
}

std::vector<float> CorrectionEngine::buildSincTable()
{
    std::vector<float> table (static_cast<size_t> ((sincPhases + 1) * sincTaps));

    for (int r = 0; r <= sincPhases; ++r)
    {
        double weights[sincTaps];
        double sum = 0.0;

        for (int k = 0; k < sincTaps; ++k)
        {
            const double x = (k - tapsBefore) - r / static_cast<double> (sincPhases);
            const double s = std::abs (x) < 1.0e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double u = x / kaiserHalfWidth;
            const double window = std::abs (u) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - u * u)) / kaiserI0OfBeta : 0.0;
            weights[k] = window * s;
            sum += weights[k];
        }

        for (int k = 0; k < sincTaps; ++k)
            table[static_cast<size_t> (r * sincTaps + k)] = static_cast<float> (weights[k] / sum);
    }

    return table;
}

void CorrectionEngine::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    tracker.prepare (sampleRate, lowestTrackedHz, highestTrackedHz);

    minPeriod = sampleRate / shortestPeriodHz;
    maxPeriod = sampleRate / longestPeriodHz;

    latencyNormal = 96 + static_cast<int32_t> ((sampleRate / 85.0) * 1.4);
    latencyLow = 64 + static_cast<int32_t> (sampleRate / 130.0);
    latency = lowLatency ? latencyLow : latencyNormal;

    rateFactor = std::max (1, static_cast<int32_t> (std::lround (sampleRate / 44100.0)));
    hopSize = std::max (16, static_cast<int32_t> (std::lround (sampleRate * 0.003)));

    tracker.referenceTimeout = std::max (1, static_cast<int> (2.0 * (sampleRate / hopSize)));
    tracker.adaptiveWindow = lowLatency;

    cooldownUnit = hopSize;
    spliceCooldown = 0;

    holdSamples = static_cast<int32_t> (sampleRate * 0.025);
    forgetSamples = static_cast<int32_t> (sampleRate * 0.12);

    ring.assign (ringSize, 0.0f);

    static const std::vector<float> sharedSincTable = buildSincTable();
    sincTable = sharedSincTable.data();

    sampleCount = 0;
    hopCountdown = hopSize;
    readPos = 0.0;
    readStarted = false;
    fadePos = 0.0;
    fadeRemaining = 0;
    fadeLength = 1;
    fadeCorrelation = ratio = targetRatio = 1.0;
    period = sampleRate / 200.0;
    detectedHz = 0.0;
    clarity = 0.0;
    tracking = false;
    unvoicedSamples = longAgo;
    vibratoPhase = 0.0;
    heldDegree = -1;
}

void CorrectionEngine::process (float* samples, int count)
{
    if (count <= 0)
        return;

    const double trackingCoefficient = smoothingCoefficient (correctionMs, sampleRate);
    const double releaseCoefficient = smoothingCoefficient (std::clamp (static_cast<double> (correctionMs), 10.0, 60.0), sampleRate);
    const double vibratoStep = twoPi * vibratoRateHz / sampleRate;
    float* const ringData = ring.data();

    // Most samples find the head inside its drift window: the splice check's first test runs here
    // on bounds that change only with the period (at an analysis) and the latency (between blocks).
    auto headWindow = driftWindow();

    // The ratio glides toward the target at the pace that the last analysis chose; held in
    // locals for the block, since only an analysis changes the target and the pace.
    const auto glidePace = [&]
    {
        return tracking ? trackingCoefficient : releaseCoefficient;
    };
    double glide = glidePace();
    double target = targetRatio;
    double smoothedRatio = ratio;
    const bool vibrato = vibratoDepthCents > 0.01f;

    // The block runs in batches of readBatch samples, each in two passes:
    //  1. State, sample by sample: the input into the ring and the tracker, an analysis every
    //     hop, the glide, the vibrato and the rate, the heads' advance and the drift test (the
    //     splicer is called only when the head has left its window). Each output sample's reads
    //     are only noted: where its heads lie and, while a splice crossfades, the fade's weight.
    //  2. Reads (renderReads): every noted head of the batch interpolated together, so that the
    //     CPU overlaps their long chains of ordered sums, then the crossfades and the dry mix.
    // A deferred read sees the same samples: the splicer keeps the heads within a few periods of
    // the delay, far less than the ring minus a batch, so no write of the batch reaches a sample
    // that a read of it needs.
    for (int batchStart = 0; batchStart < count; batchStart += readBatch)
    {
        const int batchEnd = std::min (count, batchStart + readBatch);
        PendingRead reads[readBatch];
        HeadBatch incoming, outgoing;
        int pending = 0;

        for (int i = batchStart; i < batchEnd; ++i)
        {
            const float v = usableSample (samples[i]);
            ringData[sampleCount & ringMask] = v;
            ++sampleCount;
            tracker.pushSample (v);

            if (--hopCountdown <= 0)
            {
                hopCountdown = hopSize;
                tracker.analyseFrame (ringData, static_cast<uint64_t> (ringMask), sampleCount);
                updateTarget();
                headWindow = driftWindow();
                glide = glidePace();
                target = targetRatio;
            }

            const int64_t pos = sampleCount - 1 - latency;
            if (pos < firstReadableSample)
            {
                samples[i] = 0.0f;
                continue;
            }

            if (! readStarted)
            {
                readPos = static_cast<double> (pos);
                readStarted = true;
                smoothedRatio = 1.0;
                fadeRemaining = 0;
            }

            smoothedRatio += (target - smoothedRatio) * glide;

            double rate = smoothedRatio;
            if (vibrato)
            {
                rate *= std::exp2 (std::sin (vibratoPhase) * vibratoDepthCents / QuarterToneGrid::centsPerOctave);
                vibratoPhase += vibratoStep;
                if (vibratoPhase > twoPi)
                    vibratoPhase -= twoPi;
            }
            rate = rate < minimumRate ? minimumRate : std::min (maximumRate, rate);

            auto& read = reads[pending++];
            read.outgoing = -1;
            incoming.add (ringData, ringMask, sincTable, clampToHistory (readPos, sampleCount));

            if (fadeRemaining > 0)
            {
                const double h = static_cast<double> (fadeRemaining) / fadeLength;
                read.fadeWeight = (3.0 - 2.0 * h) * h * h;
                read.outgoing = outgoing.count;
                outgoing.add (ringData, ringMask, sincTable, clampToHistory (fadePos, sampleCount));
                read.fadeCorrelation = fadeCorrelation;
                fadePos += rate;
                --fadeRemaining;
            }

            readPos += rate;

            if (fadeRemaining <= 0)
            {
                const double nominal = static_cast<double> (pos + 1);
                const double offset = readPos - nominal;
                if (offset >= headWindow.lo && offset <= headWindow.hi)
                    spliceCooldown = 0;
                else
                    checkSplice (nominal);
            }
        }

        if (pending == 0)
            continue;

        // The reads are the batch's last samples, their dry samples the ones before the delay.
        float* const out = samples + batchEnd - pending;
        const int64_t firstDry = sampleCount - latency - pending;
        renderReads (reads, pending, incoming, outgoing, ringData, wetMix, firstDry, out);
    }

    ratio = smoothedRatio;
}

// out[r] = the dry sample that process (input, count) will mix into its output r: the input
// latency samples earlier, from the ring while that lies before this block. The ring starts
// silent, so before the first input it reads silence.
void CorrectionEngine::delayedInput (const float* input, float* out, int count) const
{
    const int fromRing = std::min (count, latency);
    for (int r = 0; r < fromRing; ++r)
        out[r] = ring[static_cast<size_t> ((sampleCount - latency + r) & ringMask)];
    for (int r = fromRing; r < count; ++r)
        out[r] = usableSample (input[r - latency]);
}

// The read that process makes, alone in its batch.
float CorrectionEngine::readInterpolated (double position) const
{
    HeadBatch heads;
    heads.add (ring.data(), ringMask, sincTable, clampToHistory (position, sampleCount));
    heads.interpolate();
    return heads.values[0];
}
