#include "PitchTracker.h"
#include "VectorPaths.h"

#if VELMARO_VECTOR_PATHS
 #include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace
{
    constexpr double analysisRate = 11025.0;

    constexpr double silentMeanSquare = 4.0e-8;
    constexpr int unvoicedFramesLimit = 100000;
    constexpr int strictAfterUnvoiced = 3; // unvoiced frames in a row before the thresholds tighten
    constexpr int historyResetAfter = 2;
    constexpr int lastPeriodForgottenAfter = 6;

    constexpr double firstTestThreshold = 0.5;
    constexpr double firstTestThresholdStrict = 0.35;
    constexpr double voicingThresholdNormal = 0.4;
    constexpr double voicingThresholdStrict = 0.3;
    constexpr double highPitchHz = 450.0;
    constexpr double highPitchThreshold = 0.18;
    constexpr double referenceDistanceOctaves = 1.2;
    constexpr double farFromReferenceThreshold = 0.15;

    constexpr int scanCandidateLimit = 5;
    constexpr double candidateDepthScale = 1.3;
    constexpr double candidateDepthMargin = 0.1;
    constexpr double continuityRange = 0.12; // share of lastPeriod
    constexpr int continuityHoldLimit = 8;   // the eighth disagreeing frame gives way
    constexpr double referenceUpdateAperiodicity = 0.12;
    constexpr double referenceFollow = 0.15;
    constexpr double smoothingJumpOctaves = 0.085;
    constexpr double adaptivePeriods = 2.5;
    constexpr double octaveRelativeSlack = 0.08; // how far log2 of a lag ratio may sit from a whole number

    constexpr double minimumCurvature = 1.0e-9;
    constexpr double lagCurvature = 1.0e-12;
    constexpr double refineCurvature = 1.0e-18;
    constexpr double normalisationFloor = 1.0e-30;
    constexpr int shortestRefineLag = 3;

    using namespace vector_paths;

    size_t toIndex (int i) { return static_cast<size_t> (i); }

    bool isLocalMinimum (const float* c, int tau)
    {
        return c[tau - 1] > c[tau] && c[tau + 1] >= c[tau];
    }

    // Bit k set when lag tau + k is a local minimum, for the four lags from tau; each test as
    // isLocalMinimum's (the ordered compares are false on NaN alike).
    int localMinimaOfFour (const float* c, int tau)
    {
#if VELMARO_VECTOR_PATHS
        const __m128 prev = _mm_loadu_ps (c + tau - 1), mid = _mm_loadu_ps (c + tau), next = _mm_loadu_ps (c + tau + 1);
        return _mm_movemask_ps (_mm_and_ps (_mm_cmpgt_ps (prev, mid), _mm_cmpge_ps (next, mid)));
#else
        int bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= isLocalMinimum (c, tau + k) ? 1 << k : 0;
        return bits;
#endif
    }

    // visit (tau) for each local minimum of c from first to end - 1, shortest lag first, for as
    // long as visit returns true. Reads c[first - 1] to c[end].
    template <typename Visit>
    void forEachLocalMinimum (const float* c, int first, int end, Visit&& visit)
    {
        int tau = first;
        for (; tau + 4 <= end; tau += 4)
        {
            const int bits = localMinimaOfFour (c, tau);
            if (bits == 0)
                continue;

            for (int k = 0; k < 4; ++k)
                if ((bits & (1 << k)) != 0 && ! visit (tau + k))
                    return;
        }

        for (; tau < end; ++tau)
            if (isLocalMinimum (c, tau) && ! visit (tau))
                return;
    }

    // Depth of the parabola through the minimum and its neighbours, in single precision.
    float minimumValue (const float* c, int tau)
    {
        const float prev = c[tau - 1], mid = c[tau], next = c[tau + 1];
        const float k = (next + prev) - 2.0f * mid;
        const float value = k > minimumCurvature ? mid - (prev - next) * (prev - next) / (8.0f * k) : mid;
        return std::max (0.0f, value);
    }

    // The hot sums below run in explicit lanes (VectorPaths.h), so the plain, SSE2 and AVX2 forms
    // give bit-identical results.
    constexpr int crossLanes = 8;  // float lanes of each cross sum of the difference function
    constexpr int refineLanes = 8; // double lanes of the refinement's sums

    // The lanes of each sum folded into sums[l].
    template <typename Vector, size_t lags, size_t vectors>
    VELMARO_ALWAYS_INLINE void foldSums (const Vector (&partial)[lags][vectors], float* sums)
    {
#if VELMARO_VECTOR_PATHS
        if constexpr (std::is_same_v<Vector, Float8> && lags == 8)
        {
            foldEightSums (&partial[0][0], sums);
            return;
        }
#endif
        for (size_t l = 0; l < lags; ++l)
            sums[l] = foldLanes<float, crossLanes> (partial[l]);
    }

    // Cross sums of the window at history[start] with itself delayed by lags consecutive lags,
    // firstLag upward. One window load serves every lag, and the independent lanes hide the
    // adder latency; every load is aligned.
    template <typename Vector, size_t lags>
    VELMARO_ALWAYS_INLINE void crossSumsIn (ShiftedCopies::Reader history, int start, int length, int firstLag, float* sums)
    {
        constexpr size_t width = sizeof (Vector) / sizeof (float);
        constexpr size_t vectors = static_cast<size_t> (crossLanes) / width;
        Vector partial[lags][vectors] {};
        const float* const window = history.from (start);
        const float* lagged[lags];
        for (size_t l = 0; l < lags; ++l)
            lagged[l] = history.from (start - firstLag - static_cast<int> (l));
        int i = 0;

        VELMARO_UNROLL_TWICE
        for (; i + crossLanes <= length; i += crossLanes)
        {
            for (size_t v = 0; v < vectors; ++v)
            {
                Vector x, y;
                load (x, window + i + v * width);
                for (size_t l = 0; l < lags; ++l)
                {
                    load (y, lagged[l] + i + v * width);
                    partial[l][v] += x * y;
                }
            }
        }

        foldSums (partial, sums);

        for (int j = i; j < length; ++j)
            for (size_t l = 0; l < lags; ++l)
                sums[l] += window[j] * lagged[l][j];
    }

    // Cross sums of every lag from 1 to maxLag into sums[1..maxLag], lagsPerPass at a time. A sum
    // depends only on its lag, so the last pass may end at maxLag and repeat a few sums exactly.
    template <typename Vector, size_t lagsPerPass>
    VELMARO_ALWAYS_INLINE void allCrossSumsIn (ShiftedCopies::Reader history, int start, int length, int maxLag, float* sums)
    {
        constexpr int pass = static_cast<int> (lagsPerPass);
        int tau = 1;
        for (; tau + pass - 1 <= maxLag; tau += pass)
            crossSumsIn<Vector, lagsPerPass> (history, start, length, tau, sums + tau);
        if (tau <= maxLag && maxLag >= pass)
            crossSumsIn<Vector, lagsPerPass> (history, start, length, maxLag - pass + 1, sums + maxLag - pass + 1);
        else
            for (; tau <= maxLag; ++tau)
                crossSumsIn<Vector, 1> (history, start, length, tau, sums + tau);
    }

    // The difference function is most of an analysis: AVX2 doubles the width of its loop and
    // has the registers for twice the lags per pass.
#if VELMARO_VECTOR_PATHS
    VELMARO_AVX2 void allCrossSumsAvx2 (ShiftedCopies::Reader history, int start, int length, int maxLag, float* sums)
    {
        allCrossSumsIn<Float8, 8> (history, start, length, maxLag, sums);
    }
#endif

    void allCrossSums (ShiftedCopies::Reader history, int start, int length, int maxLag, float* sums)
    {
#if VELMARO_VECTOR_PATHS
        if (active() == InstructionSet::avx2)
            return allCrossSumsAvx2 (history, start, length, maxLag, sums);
        if (active() == InstructionSet::sse2)
            return allCrossSumsIn<Float4, 4> (history, start, length, maxLag, sums);
#endif
        allCrossSumsIn<PlainFloat8, 4> (history, start, length, maxLag, sums);
    }

    struct LagSums
    {
        double laggedEnergy = 0.0;
        double cross = 0.0;
    };

    // The refinement's sums over terms samples taken every stride samples, in refineLanes lanes.
    LagSums stridedLagSums (const float* window, const float* lagged, int terms, int stride)
    {
        double energy[refineLanes] {}, cross[refineLanes] {};
        int m = 0;

        for (; m + refineLanes <= terms; m += refineLanes)
        {
            for (int k = 0; k < refineLanes; ++k)
            {
                const auto j = static_cast<size_t> ((m + k) * stride);
                const double y = lagged[j];
                energy[k] += y * y;
                cross[k] += static_cast<double> (window[j]) * y;
            }
        }

        LagSums sums { foldLanes<double, refineLanes> (energy), foldLanes<double, refineLanes> (cross) };
        for (; m < terms; ++m)
        {
            const auto j = static_cast<size_t> (m * stride);
            const double y = lagged[j];
            sums.laggedEnergy += y * y;
            sums.cross += static_cast<double> (window[j]) * y;
        }

        return sums;
    }

    // The same sums over samples already gathered into contiguous rows of doubles, so that the
    // lanes map onto vectors; bit-identical to stridedLagSums on the samples they hold. Without
    // the cross sum (zero then) when only the lagged energy is wanted.
    template <typename Vector, bool withCross>
    VELMARO_ALWAYS_INLINE LagSums contiguousLagSumsIn (const double* window, const double* lagged, int terms)
    {
        constexpr size_t width = sizeof (Vector) / sizeof (double);
        constexpr size_t vectors = static_cast<size_t> (refineLanes) / width;
        Vector energy[vectors] {}, cross[vectors] {};
        int m = 0;

        VELMARO_UNROLL_TWICE
        for (; m + refineLanes <= terms; m += refineLanes)
        {
            for (size_t v = 0; v < vectors; ++v)
            {
                Vector y;
                load (y, lagged + m + v * width);
                energy[v] += y * y;
                if constexpr (withCross)
                {
                    Vector x;
                    load (x, window + m + v * width);
                    cross[v] += x * y;
                }
            }
        }

        LagSums sums { foldLanes<double, refineLanes> (energy), withCross ? foldLanes<double, refineLanes> (cross) : 0.0 };
        for (; m < terms; ++m)
        {
            sums.laggedEnergy += lagged[m] * lagged[m];
            if constexpr (withCross)
                sums.cross += window[m] * lagged[m];
        }

        return sums;
    }

#if VELMARO_VECTOR_PATHS
    template <bool withCross>
    VELMARO_AVX2 LagSums contiguousLagSumsAvx2 (const double* window, const double* lagged, int terms)
    {
        return contiguousLagSumsIn<Double4, withCross> (window, lagged, terms);
    }
#endif

    template <bool withCross = true>
    LagSums contiguousLagSums (const double* window, const double* lagged, int terms)
    {
#if VELMARO_VECTOR_PATHS
        if (active() == InstructionSet::avx2)
            return contiguousLagSumsAvx2<withCross> (window, lagged, terms);
        if (active() == InstructionSet::sse2)
            return contiguousLagSumsIn<Double2, withCross> (window, lagged, terms);
#endif
        return contiguousLagSumsIn<PlainDouble8, withCross> (window, lagged, terms);
    }

    double normalisedFromSums (const LagSums& sums, double windowEnergy)
    {
        const double total = sums.laggedEnergy + windowEnergy;
        return std::max (0.0, total - 2.0 * sums.cross) / (total + 1.0e-20);
    }

    double square (float x)
    {
        return static_cast<double> (x) * x;
    }

    // The squares summed one after another in order.
    double sumOfSquaresIn (const float* x, int length)
    {
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += square (x[i]);
        return sum;
    }

#if VELMARO_VECTOR_PATHS
    // The same sum with the squares taken four at a time.
    VELMARO_AVX2 double sumOfSquaresAvx2 (const float* x, int length)
    {
        double sum = 0.0;
        int i = 0;
        for (; i + 4 <= length; i += 4)
        {
            const __m256d v = _mm256_cvtps_pd (_mm_loadu_ps (x + i));
            const __m256d squares = _mm256_mul_pd (v, v);
            const __m128d low = _mm256_castpd256_pd128 (squares), high = _mm256_extractf128_pd (squares, 1);
            sum += _mm_cvtsd_f64 (low);
            sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (low, low));
            sum += _mm_cvtsd_f64 (high);
            sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (high, high));
        }
        for (; i < length; ++i)
            sum += square (x[i]);
        return sum;
    }
#endif

    double sumOfSquares (const float* x, int length)
    {
#if VELMARO_VECTOR_PATHS
        if (active() == InstructionSet::avx2)
            return sumOfSquaresAvx2 (x, length);
#endif
        return sumOfSquaresIn (x, length);
    }

    // The difference function's element-wise steps, with no sums across lags: every instruction
    // set gives the same bits. steps[tau] = the lagged energy's change from lag tau - 1 to tau.
    void laggedEnergySteps (const float* window, int length, int maxLag, double* steps)
    {
        for (int tau = 1; tau <= maxLag; ++tau)
            steps[tau] = square (window[-tau]) - square (window[length - tau]);
    }

    // out[tau] = the difference d[tau] normalised by its running sum, or 1 while that is too small.
    void normaliseDifferences (const double* d, const double* runningSums, int maxLag, float* out)
    {
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const double normalised = tau * d[tau] / runningSums[tau];
            out[tau] = runningSums[tau] > normalisationFloor ? static_cast<float> (normalised) : 1.0f;
        }
    }

#if VELMARO_VECTOR_PATHS
    // Four doubles from four floats taken in reverse: source[3], source[2], source[1], source[0].
    VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256d widenedReverse (const float* source)
    {
        const __m128 x = _mm_loadu_ps (source);
        return _mm256_cvtps_pd (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 1, 2, 3)));
    }

    VELMARO_AVX2 void laggedEnergyStepsAvx2 (const float* window, int length, int maxLag, double* steps)
    {
        int tau = 1;
        for (; tau + 3 <= maxLag; tau += 4)
        {
            const __m256d older = widenedReverse (window - tau - 3), newer = widenedReverse (window + length - tau - 3);
            _mm256_storeu_pd (steps + tau, _mm256_sub_pd (_mm256_mul_pd (older, older), _mm256_mul_pd (newer, newer)));
        }
        for (; tau <= maxLag; ++tau)
            steps[tau] = square (window[-tau]) - square (window[length - tau]);
    }

    VELMARO_AVX2 void normaliseDifferencesAvx2 (const double* d, const double* runningSums, int maxLag, float* out)
    {
        const __m256d floor = _mm256_set1_pd (normalisationFloor), one = _mm256_set1_pd (1.0), four = _mm256_set1_pd (4.0);
        __m256d lags = _mm256_setr_pd (1.0, 2.0, 3.0, 4.0);
        int tau = 1;
        for (; tau + 3 <= maxLag; tau += 4)
        {
            const __m256d sums = _mm256_loadu_pd (runningSums + tau);
            const __m256d normalised = _mm256_div_pd (_mm256_mul_pd (lags, _mm256_loadu_pd (d + tau)), sums);
            _mm_storeu_ps (out + tau, _mm256_cvtpd_ps (_mm256_blendv_pd (one, normalised, _mm256_cmp_pd (sums, floor, _CMP_GT_OQ))));
            lags = _mm256_add_pd (lags, four);
        }
        for (; tau <= maxLag; ++tau)
        {
            const double normalised = tau * d[tau] / runningSums[tau];
            out[tau] = runningSums[tau] > normalisationFloor ? static_cast<float> (normalised) : 1.0f;
        }
    }
#endif

    bool nearPowerOfTwo (double ratio)
    {
        const double q = std::log2 (ratio);
        return std::abs (q - std::round (q)) < octaveRelativeSlack;
    }

    // Whether a candidate is nearly as periodic as the best one; octave relatives get more slack.
    bool qualifies (const PeriodCandidate& candidate, const PeriodCandidate& best)
    {
        const double tolerance = nearPowerOfTwo (best.lag / candidate.lag) ? 0.25 * best.aperiodicity + 0.04
                                                                           : 0.05 * best.aperiodicity + 0.004;
        return candidate.aperiodicity <= best.aperiodicity + tolerance;
    }

    double octavesBetween (double a, double b)
    {
        return std::abs (std::log2 (a / b));
    }

    double medianOfThree (double a, double b, double c)
    {
        return std::max (std::min (a, b), std::min (std::max (a, b), c));
    }
}

void ShiftedCopies::prepare (int length)
{
    // Room for the last index's run in the last copy; the first row starts aligned.
    rowLength = (length + copies + copies - 1) / copies * copies;
    storage.assign (static_cast<size_t> (rowLength), Run {});
    rows = storage.data()->value;
}

namespace
{
    // Row c of rows (each rowLength + 1 floats after the one before) gets from[0..count - 1];
    // a chunk of samples is loaded once and stored into every row, the last chunk overlapping
    // the ones before it.
    template <typename Chunk>
    VELMARO_ALWAYS_INLINE void copyIntoRows (const float* from, float* rows, int rowLength, int count)
    {
        constexpr int chunk = static_cast<int> (sizeof (Chunk) / sizeof (float));
        const int rowStep = rowLength + 1;
        if (count < chunk)
        {
            for (int c = 0; c < ShiftedCopies::copies; ++c)
                for (int k = 0; k < count; ++k)
                    rows[c * rowStep + k] = from[k];
            return;
        }

        for (int k = 0;; k += chunk)
        {
            k = std::min (k, count - chunk);
            Chunk samples;
            load (samples, from + k);
            for (int c = 0; c < ShiftedCopies::copies; ++c)
                std::memcpy (rows + c * rowStep + k, &samples, sizeof samples);
            if (k + chunk == count)
                return;
        }
    }

#if VELMARO_VECTOR_PATHS
    VELMARO_AVX2 void copyIntoRowsAvx2 (const float* from, float* rows, int rowLength, int count)
    {
        copyIntoRows<Float8> (from, rows, rowLength, count);
    }
#endif
}

void ShiftedCopies::copy (const float* source, int first, int count)
{
#if VELMARO_VECTOR_PATHS
    if (active() == InstructionSet::avx2)
        return copyIntoRowsAvx2 (source + first, rows + first, rowLength, count);
#endif
    copyIntoRows<PlainFloat8> (source + first, rows + first, rowLength, count);
}

void PitchTracker::prepare (double newSampleRate, double minHz, double maxHz)
{
    sampleRate = newSampleRate;
    decimation = std::max (1, static_cast<int> (std::lround (sampleRate / analysisRate)));
    const double r = sampleRate / decimation;

    windowLength = std::max (64, static_cast<int> (std::lround (r * 0.0232)));
    minWindowLength = std::max (32, static_cast<int> (std::lround (r * 0.008)));
    maxLag = static_cast<int> (std::ceil (r / minHz)) + 1;
    minLag = std::max (3, static_cast<int> (std::floor (r / maxHz)));
    historyLength = windowLength + maxLag + 2;

    history.assign (static_cast<size_t> (2 * historyLength), 0.0f);
    alignedHistory.prepare (2 * historyLength);
    cmndf.assign (static_cast<size_t> (maxLag + 2), 1.0f);
    differenceScratch.assign (static_cast<size_t> (2 * (maxLag + 1)), 0.0);

    refineSteps = decimation + 1;
    fullWindow = decimation * windowLength;
    refineStride = std::max (1, (3 * decimation) / 4);
    fullLength = (maxLag + 3) * decimation + decimation * windowLength + 9;
    fullRateBuffer.assign (static_cast<size_t> (fullLength), 0.0f);
    phaseLength = (fullLength + refineStride - 1) / refineStride;
    refinePhases.assign (static_cast<size_t> (2 * refineStride * phaseLength), 0.0);
    setRefineOrigin (0);
    refinedUpTo = std::numeric_limits<int64_t>::min();

    shortestPeriod = sampleRate / maxHz * 0.95;
    longestPeriod = sampleRate / minHz * 1.05;
    dcCoefficient = 1.0 - 251.32741228718345 / sampleRate;

    historyWritePos = 0;
    unalignedSamples = 0;
    decimCount = 0;
    decimSum = 0.0;
    dcPrevInput = 0.0;
    dcPrevOutput = 0.0;
    lastPeriod = 0.0;
    continuityHoldCount = 0;
    unvoicedFrames = 1000;
    periodHistory = {};
    periodHistoryCount = 0;
    hasReference = false;
    referencePeriod = 0.0;
    referenceAge = 0;
    voiced = false;
    periodSamples = 0.0;
    clarity = 0.0;
}

void PitchTracker::analyseFrame (const float* ring, uint64_t mask, int64_t sampleCount)
{
    ageReference();

    const int w = frameWindowLength();
    fullWindow = w * decimation;

    const int start = historyWritePos + historyLength - w;
    const float* window = history.data() + start;
    const double energy = sumOfSquares (window, w);

    if (w * silentMeanSquare > energy)
    {
        clarity = 0.0;
        endUnvoicedFrame();
        return;
    }

    computeDifferenceFunction (start, w, energy);

    float best = 0.0f;
    const int bestTau = findBestMinimum (best);
    const double firstThreshold = unvoicedFrames >= strictAfterUnvoiced ? firstTestThresholdStrict : firstTestThreshold;

    if (bestTau < 0 || best > firstThreshold)
    {
        clarity = 1.0 - std::min (static_cast<double> (best), 1.0);
        endUnvoicedFrame();
        return;
    }

    CandidateList candidates;
    const int count = collectCandidates (best, bestTau, candidates);

    updateRefinePhases (ring, mask, sampleCount);
    const double fullRateEnergy = gatheredWindowEnergy();
    const auto difference = [this, fullRateEnergy] (int lag)
    {
        return gatheredDifference (fullRateEnergy, lag);
    };

    for (int i = 0; i < count; ++i)
    {
        auto& c = candidates[toIndex (i)];
        descendToMinimum (difference, c.lag, c.lag, c.aperiodicity);
    }

    const auto& chosen = candidates[toIndex (chooseCandidate (candidates, count))];
    const double period = std::clamp (chosen.lag, shortestPeriod, longestPeriod);

    if (chosen.aperiodicity > voicingThreshold (period))
    {
        clarity = 1.0 - std::min (chosen.aperiodicity, 1.0);
        endUnvoicedFrame();
        return;
    }

    acceptVoicedFrame (period, chosen.aperiodicity);
}

void PitchTracker::ageReference()
{
    if (hasReference && ++referenceAge > referenceTimeout)
        hasReference = false;
}

int PitchTracker::frameWindowLength() const
{
    if (! adaptiveWindow || lastPeriod <= 0.0)
        return windowLength;

    const auto periods = static_cast<int> (std::lround (adaptivePeriods * lastPeriod / decimation));
    return std::min (windowLength, std::max (minWindowLength, periods));
}

void PitchTracker::computeDifferenceFunction (int start, int length, double energy)
{
    const float* const window = history.data() + start;
    float* const out = cmndf.data();
    double* const differences = differenceScratch.data();
    double* const runningSums = differences + maxLag + 1;

    // The cross sums of every lag, written into cmndf and normalised in place below.
    updateAlignedHistory();
    allCrossSums (alignedHistory.reader(), start, length, maxLag, out);
#if VELMARO_VECTOR_PATHS
    const bool avx2 = active() == InstructionSet::avx2;
    if (avx2)
        laggedEnergyStepsAvx2 (window, length, maxLag, differences);
    else
#endif
        laggedEnergySteps (window, length, maxLag, differences);

    // Only the running sums go lag by lag.
    double laggedEnergy = energy;
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        laggedEnergy += differences[tau];
        const double cross = out[tau];
        const double d = std::max (0.0, laggedEnergy + energy - 2.0 * cross);
        runningSum += d;
        differences[tau] = d;
        runningSums[tau] = runningSum;
    }

    out[0] = 1.0f;
#if VELMARO_VECTOR_PATHS
    if (avx2)
        return normaliseDifferencesAvx2 (differences, runningSums, maxLag, out);
#endif
    normaliseDifferences (differences, runningSums, maxLag, out);
}

// The copies follow the history only here, where they are read: the samples written since the
// last time, or the whole history when that was more than a lap ago.
void PitchTracker::updateAlignedHistory()
{
    const int64_t behind = unalignedSamples;
    unalignedSamples = 0;

    if (behind >= historyLength)
    {
        alignedHistory.copy (history.data(), 0, 2 * historyLength);
        return;
    }

    const int count = static_cast<int> (behind);
    const int first = historyWritePos - count;
    if (first >= 0)
    {
        copyIntoAlignedHistory (first, count);
        return;
    }

    copyIntoAlignedHistory (first + historyLength, -first);
    copyIntoAlignedHistory (0, historyWritePos);
}

void PitchTracker::copyIntoAlignedHistory (int first, int count)
{
    alignedHistory.copy (history.data(), first, count);
    alignedHistory.copy (history.data(), first + historyLength, count);
}

int PitchTracker::findBestMinimum (float& best) const
{
    const float* c = cmndf.data();
    best = 1.0e9f;
    int bestTau = -1;

    forEachLocalMinimum (c, minLag, maxLag, [&] (int tau)
                         {
                             const float value = minimumValue (c, tau);
                             if (value < best)
                             {
                                 best = value;
                                 bestTau = tau;
                             }
                             return true;
                         });

    return bestTau;
}

int PitchTracker::collectCandidates (float best, int bestTau, CandidateList& candidates) const
{
    const float* c = cmndf.data();
    const double depthLimit = candidateDepthScale * best + candidateDepthMargin;
    int count = 0;
    bool bestTaken = false;

    forEachLocalMinimum (c, minLag, maxLag, [&] (int tau)
                         {
                             if (minimumValue (c, tau) <= depthLimit)
                             {
                                 candidates[toIndex (count++)] = { interpolateMinimum (tau), 1.0 };
                                 bestTaken = bestTaken || tau == bestTau;
                             }
                             return count < scanCandidateLimit;
                         });

    if (! bestTaken)
        candidates[toIndex (count++)] = { interpolateMinimum (bestTau), 1.0 };

    return count;
}

int PitchTracker::chooseCandidate (const CandidateList& candidates, int count)
{
    int bestIndex = 0;
    for (int i = 1; i < count; ++i)
        if (candidates[toIndex (i)].aperiodicity < candidates[toIndex (bestIndex)].aperiodicity)
            bestIndex = i;

    const auto& best = candidates[toIndex (bestIndex)];

    // Candidates run from short to long lags: a shorter period nearly as periodic as the best wins.
    int octaveChoice = bestIndex;
    for (int i = 0; i < bestIndex; ++i)
    {
        if (qualifies (candidates[toIndex (i)], best))
        {
            octaveChoice = i;
            break;
        }
    }

    int continuing = -1;
    if (lastPeriod > 0.0)
    {
        double nearest = continuityRange * lastPeriod;
        for (int i = 0; i < count; ++i)
        {
            const auto& c = candidates[toIndex (i)];
            const double distance = std::abs (c.lag - lastPeriod);

            if (distance <= continuityRange * lastPeriod && (continuing < 0 || distance < nearest) && qualifies (c, best))
            {
                continuing = i;
                nearest = distance;
            }
        }
    }

    if (continuing < 0 || continuing == octaveChoice)
    {
        continuityHoldCount = 0;
        return octaveChoice;
    }

    // Hold a pitch near the last one against a different choice, but not for ever.
    if (++continuityHoldCount < continuityHoldLimit)
        return continuing;

    continuityHoldCount = 0;
    return octaveChoice;
}

double PitchTracker::voicingThreshold (double period) const
{
    double threshold = unvoicedFrames >= strictAfterUnvoiced ? voicingThresholdStrict : voicingThresholdNormal;

    if (sampleRate / period > highPitchHz)
        threshold = std::min (threshold, highPitchThreshold);

    if (hasReference && octavesBetween (period, referencePeriod) > referenceDistanceOctaves)
        threshold = std::min (threshold, farFromReferenceThreshold);

    return threshold;
}

void PitchTracker::acceptVoicedFrame (double period, double aperiodicity)
{
    if (aperiodicity < referenceUpdateAperiodicity)
    {
        referencePeriod = hasReference ? referencePeriod * std::pow (period / referencePeriod, referenceFollow) : period;
        hasReference = true;
        referenceAge = 0;
    }

    clarity = 1.0 - std::min (aperiodicity, 1.0);
    lastPeriod = period;
    unvoicedFrames = 0;

    if (periodHistoryCount == 0)
        periodHistory = { period, period, period };
    else
        periodHistory = { periodHistory[1], periodHistory[2], period };

    periodHistoryCount = std::min (periodHistoryCount + 1, 3);

    const bool wasVoiced = voiced;
    const double jump = octavesBetween (period, periodHistory[1]);

    if (periodHistoryCount == 1)
    {
        voiced = false;
    }
    else if (periodHistoryCount == 2)
    {
        // A second frame must agree with the first before the pitch is reported.
        voiced = jump <= smoothingJumpOctaves;
        if (voiced)
            periodSamples = period;
    }
    else if (! adaptiveWindow)
    {
        voiced = true;
        periodSamples = medianOfThree (periodHistory[0], periodHistory[1], periodHistory[2]);
    }
    else
    {
        // The short window has no room for a median's delay; a lone jump keeps the old period instead.
        voiced = true;
        if (! wasVoiced || jump <= smoothingJumpOctaves || octavesBetween (period, periodSamples) <= smoothingJumpOctaves)
            periodSamples = period;
    }
}

void PitchTracker::endUnvoicedFrame()
{
    voiced = false;

    if (unvoicedFrames < unvoicedFramesLimit)
        ++unvoicedFrames;

    if (unvoicedFrames >= historyResetAfter)
        periodHistoryCount = 0;

    if (unvoicedFrames >= lastPeriodForgottenAfter)
    {
        lastPeriod = 0.0;
        continuityHoldCount = 0;
    }
}

void PitchTracker::refineCandidate (const float* window, double windowEnergy, double lagEstimate,
                                    double& lag, double& aperiodicity) const
{
    descendToMinimum ([&] (int candidateLag)
                      {
                          return normalisedDifference (window, windowEnergy, candidateLag);
                      },
                      lagEstimate, lag, aperiodicity);
}

template <typename Difference>
void PitchTracker::descendToMinimum (const Difference& nd, double lagEstimate, double& lag, double& aperiodicity) const
{
    const int limit = (maxLag + 1) * decimation;
    int l = std::min (std::max (static_cast<int> (std::lround (lagEstimate)), shortestRefineLag), limit);

    double dLeft = nd (l - 1), dMid = nd (l), dRight = nd (l + 1);

    // Short descent toward the nearest minimum; left wins a tie.
    for (int step = 0; step < refineSteps; ++step)
    {
        if (dMid > dLeft && dRight >= dLeft && l - 1 >= shortestRefineLag)
        {
            --l;
            dRight = dMid;
            dMid = dLeft;
            dLeft = nd (l - 1);
        }
        else if (dMid > dRight && l + 1 <= limit)
        {
            ++l;
            dLeft = dMid;
            dMid = dRight;
            dRight = nd (l + 1);
        }
        else
        {
            break;
        }
    }

    const double k = (dRight + dLeft) - 2.0 * dMid;
    if (k > refineCurvature && dLeft >= dMid && dRight >= dMid)
    {
        lag = l + std::clamp ((dLeft - dRight) / (2.0 * k), -0.5, 0.5);
        aperiodicity = std::max (0.0, dMid - (dLeft - dRight) * (dLeft - dRight) / (8.0 * k));
    }
    else
    {
        lag = l;
        aperiodicity = dMid;
    }
}

double PitchTracker::normalisedDifference (const float* window, double windowEnergy, int lag) const
{
    if (lag < 2)
        return 1.0e9;

    return normalisedFromSums (stridedLagSums (window, window - lag, refineTerms(), refineStride), windowEnergy);
}

int PitchTracker::refineTerms() const
{
    return (fullWindow + refineStride - 1) / refineStride;
}

namespace
{
    // Row and column of input sample number a in the refinement rows; a may be negative (the
    // ring's zeroed end before the first samples).
    struct PhasePlace
    {
        int row, slot;
    };

    PhasePlace phasePlace (int64_t a, int stride, int columns)
    {
        const int64_t row = ((a % stride) + stride) % stride;
        const int64_t column = (a - row) / stride;
        return { static_cast<int> (row), static_cast<int> (((column % columns) + columns) % columns) };
    }
}

const double* PitchTracker::gathered (int index) const
{
    // From the place of the span's first sample, which its analysis found.
    const int fromOriginRow = originRow + index;
    const int row = fromOriginRow % refineStride;
    const int slot = originSlot + fromOriginRow / refineStride;
    return refinePhases.data() + toIndex (2 * row * phaseLength + (slot < phaseLength ? slot : slot - phaseLength));
}

void PitchTracker::gatherRefinePhases()
{
    gatherRefinePhases (fullRateBuffer.data());
}

void PitchTracker::gatherRefinePhases (const float* source)
{
    setRefineOrigin (0);
    appendToRefinePhases (source, ~uint64_t { 0 }, 0, fullLength);
    refinedUpTo = std::numeric_limits<int64_t>::min(); // not the engine's input: the next analysis starts afresh
}

// The newest fullLength input samples, as the engine stored them: those since the last
// analysis that read them, or all of them when that was more than a span ago.
void PitchTracker::updateRefinePhases (const float* ring, uint64_t mask, int64_t sampleCount)
{
    const int64_t origin = sampleCount - fullLength;
    setRefineOrigin (origin);
    const int64_t first = refinedUpTo < origin || refinedUpTo > sampleCount ? origin : refinedUpTo;
    appendToRefinePhases (ring, mask, first, sampleCount);
    refinedUpTo = sampleCount;
}

void PitchTracker::setRefineOrigin (int64_t origin)
{
    const auto place = phasePlace (origin, refineStride, phaseLength);
    originRow = place.row;
    originSlot = place.slot;
}

void PitchTracker::appendToRefinePhases (const float* source, uint64_t mask, int64_t first, int64_t end)
{
    // Residue by residue, so that each row is written front to back, in runs that end where
    // the row's ring does; a run that crosses the end of the source is read index by index.
    const auto stride = static_cast<uint64_t> (refineStride);
    for (int64_t start = first; start < std::min (end, first + refineStride); ++start)
    {
        const auto place = phasePlace (start, refineStride, phaseLength);
        double* const row = refinePhases.data() + toIndex (2 * place.row * phaseLength);
        auto a = static_cast<uint64_t> (start);
        int slot = place.slot;

        for (auto remaining = (static_cast<uint64_t> (end - start) + stride - 1) / stride; remaining > 0;)
        {
            const int run = static_cast<int> (std::min<uint64_t> (remaining, static_cast<uint64_t> (phaseLength - slot)));
            double* const to = row + slot;
            if ((a & mask) + static_cast<uint64_t> (run - 1) * stride <= mask)
            {
                const float* const from = source + (a & mask);
                for (int k = 0; k < run; ++k)
                    to[k] = to[k + phaseLength] = from[static_cast<uint64_t> (k) * stride];
            }
            else
            {
                for (int k = 0; k < run; ++k)
                    to[k] = to[k + phaseLength] = source[(a + static_cast<uint64_t> (k) * stride) & mask];
            }

            a += static_cast<uint64_t> (run) * stride;
            remaining -= static_cast<uint64_t> (run);
            slot = 0;
        }
    }
}

double PitchTracker::gatheredWindowEnergy() const
{
    const double* window = gathered (fullLength - fullWindow);
    return contiguousLagSums<false> (window, window, refineTerms()).laggedEnergy;
}

double PitchTracker::gatheredDifference (double windowEnergy, int lag) const
{
    if (lag < 2)
        return 1.0e9;

    const int start = fullLength - fullWindow;
    return normalisedFromSums (contiguousLagSums (gathered (start), gathered (start - lag), refineTerms()), windowEnergy);
}

double PitchTracker::interpolateMinimum (int tau) const
{
    const double prev = cmndf[toIndex (tau - 1)], mid = cmndf[toIndex (tau)], next = cmndf[toIndex (tau + 1)];
    const double k = (next + prev) - 2.0 * mid;
    const double offset = k > lagCurvature ? std::clamp ((prev - next) / (2.0 * k), -0.5, 0.5) : 0.0;
    return (tau + offset) * decimation;
}
