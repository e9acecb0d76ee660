#include "CorrectionEngine.h"
#include "VectorPaths.h"

#include <algorithm>
#include <cmath>

#if VELMARO_VECTOR_PATHS
 #include <immintrin.h>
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
    constexpr int64_t firstReadableSample = CorrectionEngine::guardSamples; // the same guard at the oldest end
    constexpr int readBatch = 16;                                           // output samples whose interpolations run together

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
                const __m128 first = _mm_unpacklo_ps (p0, p1);  // taps k, k + 1 as pairs (y0, y1)
                const __m128 second = _mm_unpackhi_ps (p0, p1); // taps k + 2, k + 3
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

    // Where one interpolation reads: its 16 taps, its two weight rows (row 1 right after row 0)
    // and the share of row 1.
    struct TapSource
    {
        const float* taps;
        const float* row0;
        float mu;
    };

    // The taps of a head already clamped into the history. They lie contiguously in the ring
    // except within 15 samples of its end; there they are copied into wrapped (16 floats).
    VELMARO_ALWAYS_INLINE TapSource locateTaps (const float* ring, const float* sincTable, double q, float* wrapped)
    {
        constexpr int taps = CorrectionEngine::sincTaps;
        const auto n = static_cast<int64_t> (q);
        const double t = (q - static_cast<double> (n)) * CorrectionEngine::sincPhases;
        const auto j = static_cast<int> (t);

        TapSource source { ring + static_cast<size_t> ((n - CorrectionEngine::tapsBefore) & CorrectionEngine::ringMask), sincTable + j * taps,
                           static_cast<float> (t - j) };

        if (source.taps > ring + (CorrectionEngine::ringSize - taps))
        {
            for (int k = 0; k < taps; ++k)
                wrapped[k] = ring[static_cast<size_t> ((n - CorrectionEngine::tapsBefore + k) & CorrectionEngine::ringMask)];
            source.taps = wrapped;
        }

        return source;
    }

    template <typename Taps>
    VELMARO_ALWAYS_INLINE float interpolate (const TapSource& source)
    {
        float y0 = 0.0f, y1 = 0.0f;
        Taps::sum (source.taps, source.row0, source.row0 + CorrectionEngine::sincTaps, y0, y1);
        return y0 + (y1 - y0) * source.mu;
    }

    // values[h] = the interpolation of sources[h], for count heads.
    template <typename Taps>
    struct OneHeadAtATime
    {
        static void interpolateHeads (TapSource* sources, int count, float* values)
        {
            for (int h = 0; h < count; ++h)
                values[h] = interpolate<Taps> (sources[h]);
        }
    };

#if VELMARO_VECTOR_PATHS
    // The low four floats of lo and of hi side by side.
    VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256 loadPair (const float* lo, const float* hi)
    {
        return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (lo)), _mm_loadu_ps (hi), 1);
    }

    // Rows r0..r3 of 4 floats turned into columns, in each 128-bit half on its own.
    VELMARO_AVX2 VELMARO_ALWAYS_INLINE void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3)
    {
        const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
        r0 = _mm256_shuffle_ps (t0, t2, 0x44);
        r1 = _mm256_shuffle_ps (t0, t2, 0xee);
        r2 = _mm256_shuffle_ps (t1, t3, 0x44);
        r3 = _mm256_shuffle_ps (t1, t3, 0xee);
    }

    // Eight interpolations at once, lane h for head h (heads h and h + 4 share a load). Four taps of
    // every head are multiplied by their weights, the products turned so that each vector holds one
    // tap of all eight heads, and added in tap order: each lane sums exactly as one head alone does.
    VELMARO_AVX2 void interpolateEight (const TapSource* sources, float* values)
    {
        constexpr int taps = CorrectionEngine::sincTaps;
        __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps();

        for (int k = 0; k < taps; k += 4)
        {
            const auto& s0 = sources[0];
            const auto& s1 = sources[1];
            const auto& s2 = sources[2];
            const auto& s3 = sources[3];
            const auto& s4 = sources[4];
            const auto& s5 = sources[5];
            const auto& s6 = sources[6];
            const auto& s7 = sources[7];
            const __m256 x0 = loadPair (s0.taps + k, s4.taps + k), x1 = loadPair (s1.taps + k, s5.taps + k);
            const __m256 x2 = loadPair (s2.taps + k, s6.taps + k), x3 = loadPair (s3.taps + k, s7.taps + k);

            __m256 a0 = _mm256_mul_ps (x0, loadPair (s0.row0 + k, s4.row0 + k));
            __m256 a1 = _mm256_mul_ps (x1, loadPair (s1.row0 + k, s5.row0 + k));
            __m256 a2 = _mm256_mul_ps (x2, loadPair (s2.row0 + k, s6.row0 + k));
            __m256 a3 = _mm256_mul_ps (x3, loadPair (s3.row0 + k, s7.row0 + k));
            transposeHalves (a0, a1, a2, a3);
            y0 = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (y0, a0), a1), a2), a3);

            __m256 b0 = _mm256_mul_ps (x0, loadPair (s0.row0 + taps + k, s4.row0 + taps + k));
            __m256 b1 = _mm256_mul_ps (x1, loadPair (s1.row0 + taps + k, s5.row0 + taps + k));
            __m256 b2 = _mm256_mul_ps (x2, loadPair (s2.row0 + taps + k, s6.row0 + taps + k));
            __m256 b3 = _mm256_mul_ps (x3, loadPair (s3.row0 + taps + k, s7.row0 + taps + k));
            transposeHalves (b0, b1, b2, b3);
            y1 = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (y1, b0), b1), b2), b3);
        }

        const __m256 mu = _mm256_setr_ps (sources[0].mu, sources[1].mu, sources[2].mu, sources[3].mu,
                                          sources[4].mu, sources[5].mu, sources[6].mu, sources[7].mu);
        _mm256_storeu_ps (values, _mm256_add_ps (y0, _mm256_mul_ps (_mm256_sub_ps (y1, y0), mu)));
    }

    struct EightHeadsAvx2
    {
        // sources and values have room for count rounded up to eight; a short last group repeats
        // its last head in the lanes it does not need.
        static void interpolateHeads (TapSource* sources, int count, float* values)
        {
            constexpr int lanes = 8;
            for (int h = count; h % lanes != 0; ++h)
                sources[h] = sources[count - 1];
            for (int first = 0; first < count; first += lanes)
                interpolateEight (sources + first, values + first);
        }
    };
#endif

    // The heads of one batch of reads: where each one's taps lie, and the copies of those that
    // wrap around the ring's end.
    struct HeadBatch
    {
        TapSource sources[readBatch];
        float wrapped[readBatch][CorrectionEngine::sincTaps];
        float values[readBatch];
        int count = 0;

        void add (const float* ring, const float* sincTable, double clampedPosition)
        {
            sources[count] = locateTaps (ring, sincTable, clampedPosition, wrapped[count]);
            ++count;
        }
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
    template <typename Heads>
    void renderReads (const PendingRead* reads, int count, HeadBatch& incoming, HeadBatch& outgoing,
                      const float* ring, float wetMix, int64_t firstDry, float* out)
    {
        Heads::interpolateHeads (incoming.sources, incoming.count, incoming.values);
        if (outgoing.count > 0)
        {
            Heads::interpolateHeads (outgoing.sources, outgoing.count, outgoing.values);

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
#if VELMARO_VECTOR_PATHS
    const auto instructions = vector_paths::active();
#endif

    // The state moves sample by sample through a batch first; the interpolations, which only
    // read the ring, follow in a loop of their own, so that the CPU overlaps their long chains
    // of ordered sums instead of waiting on each. A deferred read sees the same samples: the
    // splicer keeps the heads within a few periods of the delay, far less than the ring
    // minus a batch, so no write of the batch reaches a sample that a read of it needs.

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
            incoming.add (ringData, sincTable, clampToHistory (readPos, sampleCount));

            if (fadeRemaining > 0)
            {
                const double h = static_cast<double> (fadeRemaining) / fadeLength;
                read.fadeWeight = (3.0 - 2.0 * h) * h * h;
                read.outgoing = outgoing.count;
                outgoing.add (ringData, sincTable, clampToHistory (fadePos, sampleCount));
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
#if VELMARO_VECTOR_PATHS
        // Padded to eight heads, a batch of fewer reads than this (blocks of 1 to 3 samples)
        // costs more than one head at a time; both give the same bits.
        constexpr int fewestReadsForEightHeads = 4;
        if (instructions == vector_paths::InstructionSet::avx2 && pending >= fewestReadsForEightHeads)
        {
            renderReads<EightHeadsAvx2> (reads, pending, incoming, outgoing, ringData, wetMix, firstDry, out);
            continue;
        }
        if (instructions != vector_paths::InstructionSet::plain)
        {
            renderReads<OneHeadAtATime<Sse2Taps>> (reads, pending, incoming, outgoing, ringData, wetMix, firstDry, out);
            continue;
        }
#endif
        renderReads<OneHeadAtATime<PlainTaps>> (reads, pending, incoming, outgoing, ringData, wetMix, firstDry, out);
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

float CorrectionEngine::readInterpolated (double position) const
{
    float wrapped[sincTaps];
    const auto source = locateTaps (ring.data(), sincTable, clampToHistory (position, sampleCount), wrapped);
#if VELMARO_VECTOR_PATHS
    if (vector_paths::active() != vector_paths::InstructionSet::plain)
        return interpolate<Sse2Taps> (source);
#endif
    return interpolate<PlainTaps> (source);
}
