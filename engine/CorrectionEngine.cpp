#include "CorrectionEngine.h"
#include "VectorPaths.h"

#include <algorithm>
#include <cmath>

#if VELMARO_VECTOR_PATHS
 #include <emmintrin.h>
#endif

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 2.0 * pi;
    constexpr double lowestTrackedHz = 70.0;
    constexpr double highestTrackedHz = 1000.0;
    constexpr double shortestPeriodHz = 1100.0;
    constexpr double longestPeriodHz = 65.0;
    constexpr float largestUsableSample = 1.0e6f;
    constexpr int64_t firstReadableSample = 9; // the interpolator needs 8 samples behind the head
    constexpr double minimumRate = 0.6;
    constexpr double maximumRate = 1.6;
    constexpr int readBatch = 16;               // output samples whose interpolations run together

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

    // A read position clamped into the history written so far: the interpolator needs 8
    // samples behind it and 8 ahead.
    double clampToHistory (double position, int64_t written)
    {
        return std::max (8.0, std::min (static_cast<double> (written - 9), position));
    }

    // What one output sample needs from the engine's state at its own time. Left
    // uninitialised on purpose: process fills what each read uses.
    struct PendingRead
    {
        int index;                  // into the block
        int64_t dry;                // number of the dry sample
        double position;            // the head, already clamped
        bool fading;
        double fadePosition;        // the outgoing head, already clamped (when fading)
        double fadeWeight;          // share of the outgoing head (when fading)
        double fadeCorrelation;     // (when fading)
    };

    // y0 += taps[k] × row0[k] and y1 += taps[k] × row1[k], k = 0..15 in tap order.
    struct PlainTaps
    {
        static void sum (const float* taps, const float* row0, const float* row1, float& y0, float& y1)
        {
            for (int k = 0; k < CorrectionEngine::sincTaps; ++k)
            {
                y0 += taps[k] * row0[k];
                y1 += taps[k] * row1[k];
            }
        }
    };

#if VELMARO_VECTOR_PATHS
    // The same sums with the products four at a time, y0 and y1 side by side in the two low lanes
    // of one register, so that each tap costs one add instead of two; the sums stay exactly the same.
    struct Sse2Taps
    {
        static VELMARO_ALWAYS_INLINE void sum (const float* taps, const float* row0, const float* row1, float& y0, float& y1)
        {
            __m128 sums = _mm_set_ps (0.0f, 0.0f, y1, y0);
            for (int k = 0; k < CorrectionEngine::sincTaps; k += 4)
            {
                const __m128 x = _mm_loadu_ps (taps + k);
                const __m128 p0 = _mm_mul_ps (x, _mm_loadu_ps (row0 + k));
                const __m128 p1 = _mm_mul_ps (x, _mm_loadu_ps (row1 + k));
                const __m128 first = _mm_unpacklo_ps (p0, p1);   // taps k, k + 1 as pairs (y0, y1)
                const __m128 second = _mm_unpackhi_ps (p0, p1);  // taps k + 2, k + 3
                sums = _mm_add_ps (sums, first);
                sums = _mm_add_ps (sums, _mm_movehl_ps (first, first));
                sums = _mm_add_ps (sums, second);
                sums = _mm_add_ps (sums, _mm_movehl_ps (second, second));
            }
            y0 = _mm_cvtss_f32 (sums);
            y1 = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
        }
    };
#endif

    // The body of readInterpolated, inlined as well into the batched reads of process.
    template <typename Taps>
    VELMARO_ALWAYS_INLINE float interpolate (const float* ring, const float* sincTable, int64_t written, double position)
    {
        constexpr int taps = CorrectionEngine::sincTaps;
        const double q = clampToHistory (position, written);
        const auto n = static_cast<int64_t> (q);
        const double t = (q - static_cast<double> (n)) * CorrectionEngine::sincPhases;
        const auto j = static_cast<int> (t);
        const auto mu = static_cast<float> (t - j);

        const float* row0 = sincTable + j * taps;
        const float* row1 = row0 + taps;

        // The taps lie contiguously in the ring except within 15 samples of its end.
        const auto first = static_cast<size_t> ((n - 7) & CorrectionEngine::ringMask);
        const float* contiguous = ring + first;
        float wrapped[taps];
        if (first > static_cast<size_t> (CorrectionEngine::ringSize - taps))
        {
            for (int k = 0; k < taps; ++k)
                wrapped[k] = ring[static_cast<size_t> ((n - 7 + k) & CorrectionEngine::ringMask)];
            contiguous = wrapped;
        }

        float y0 = 0.0f, y1 = 0.0f;
        Taps::sum (contiguous, row0, row1, y0, y1);
        return y0 + (y1 - y0) * mu;
    }

    // The wet samples of a batch of reads, written into the block with the dry mix.
    template <typename Taps>
    void renderReads (const PendingRead* reads, int count, const float* ring, const float* sincTable,
                      int64_t written, float wetMix, float* samples)
    {
        for (int r = 0; r < count; ++r)
        {
            const auto& read = reads[r];
            double wet;

            if (! read.fading)
            {
                wet = interpolate<Taps> (ring, sincTable, written, read.position);
            }
            else
            {
                // Smoothstep crossfade from the outgoing head (b) to the incoming one (a), with
                // the gain lift that keeps uncorrelated heads at constant power.
                const double w = read.fadeWeight;
                const double a = interpolate<Taps> (ring, sincTable, written, read.position);
                const double b = interpolate<Taps> (ring, sincTable, written, read.fadePosition);
                wet = (a * (1.0 - w) + b * w) / std::sqrt (1.0 - (1.0 - read.fadeCorrelation) * 2.0 * w * (1.0 - w));
            }

            const float dry = ring[read.dry & CorrectionEngine::ringMask];
            samples[read.index] = (1.0f - wetMix) * dry + wetMix * static_cast<float> (wet);
        }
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
            const double x = (k - 7) - r / static_cast<double> (sincPhases);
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
    const auto instructions = vector_paths::active();

    // The state moves sample by sample through a batch first; the interpolations, which only
    // read the ring, follow in a loop of their own, so that the CPU overlaps their long chains
    // of ordered sums instead of waiting on each. A deferred read sees the same samples: the
    // splicer keeps the heads within a few periods of the delay, far less than the ring
    // minus a batch, so no write of the batch reaches a sample that a read of it needs.
    // Most samples find the head inside its drift window: the splice check's first test runs here
    // on bounds that change only with the period (at an analysis) and the latency (between blocks).
    auto headWindow = driftWindow();

    for (int batchStart = 0; batchStart < count; batchStart += readBatch)
    {
        const int batchEnd = std::min (count, batchStart + readBatch);
        PendingRead reads[readBatch];
        int pending = 0;

        for (int i = batchStart; i < batchEnd; ++i)
        {
            float v = samples[i];
            if (! (std::abs (v) < largestUsableSample))
                v = 0.0f; // also catches NaN and infinities

            ringData[sampleCount & ringMask] = v;
            ++sampleCount;
            tracker.pushSample (v);

            if (--hopCountdown <= 0)
            {
                hopCountdown = hopSize;
                tracker.analyseFrame (ringData, static_cast<uint64_t> (ringMask), sampleCount);
                updateTarget();
                headWindow = driftWindow();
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
                ratio = 1.0;
                fadeRemaining = 0;
            }

            ratio += (targetRatio - ratio) * (tracking ? trackingCoefficient : releaseCoefficient);

            double rate = ratio;
            if (vibratoDepthCents > 0.01f)
            {
                rate *= std::exp2 (std::sin (vibratoPhase) * vibratoDepthCents / 1200.0);
                vibratoPhase += vibratoStep;
                if (vibratoPhase > twoPi)
                    vibratoPhase -= twoPi;
            }
            rate = rate < minimumRate ? minimumRate : std::min (maximumRate, rate);

            auto& read = reads[pending++];
            read.index = i;
            read.dry = pos;
            read.position = clampToHistory (readPos, sampleCount);
            read.fading = fadeRemaining > 0;

            if (read.fading)
            {
                const double h = static_cast<double> (fadeRemaining) / fadeLength;
                read.fadeWeight = (3.0 - 2.0 * h) * h * h;
                read.fadePosition = clampToHistory (fadePos, sampleCount);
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

#if VELMARO_VECTOR_PATHS
        if (instructions != vector_paths::InstructionSet::plain)
        {
            renderReads<Sse2Taps> (reads, pending, ringData, sincTable, sampleCount, wetMix, samples);
            continue;
        }
#endif
        renderReads<PlainTaps> (reads, pending, ringData, sincTable, sampleCount, wetMix, samples);
    }
}

float CorrectionEngine::readInterpolated (double position) const
{
#if VELMARO_VECTOR_PATHS
    if (vector_paths::active() != vector_paths::InstructionSet::plain)
        return interpolate<Sse2Taps> (ring.data(), sincTable, sampleCount, position);
#endif
    return interpolate<PlainTaps> (ring.data(), sincTable, sampleCount, position);
}
