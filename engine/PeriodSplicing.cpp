#include "CorrectionEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr int32_t readerMargin = CorrectionEngine::guardSamples; // how near the newest sample a head is read
    constexpr double shortestCrossfade = 16.0;
    constexpr double fastestDrift = 0.6; // how much faster than 1 the head can move
    static_assert (1.0 + fastestDrift <= CorrectionEngine::maximumRate && 1.0 + fastestDrift >= CorrectionEngine::maximumRate);
    constexpr double retryCorrelation = 0.75;
    constexpr double retryGain = 0.12;
    constexpr double silentRms = 0.0015;
    constexpr double acceptedSimilarity = 0.8;
    constexpr int32_t idleCooldownUnits = 4;

    constexpr double searchSpread = 0.15; // half-width of the lag search, in periods
    constexpr int shortestHalfWidth = 3;
    constexpr int longestHalfWidth = 400; // per multiple of 44.1 kHz
    constexpr int shortestLag = 2;
    constexpr double windowSeconds = 0.005;
    constexpr double windowPeriods = 1.5;
    constexpr double shortestWindow = 48.0;
    constexpr int longestWindow = 640;   // per multiple of 44.1 kHz
    constexpr int denseWindow = 256;     // per multiple of 44.1 kHz; longer windows are read at half density
    constexpr int maxWindowPoints = 320; // the most window points any of the limits above allow

    struct LagScore
    {
        double correlation = -2.0;
        double energy = 0.0;
    };

    // The reference window around the head, scored against the ring at any offset by
    // normalised cross-correlation.
    struct SpliceWindow
    {
        const float* ring = nullptr;
        int64_t origin = 0;
        int start = 0;
        int stride = 1;
        int points = 0;
        double reference[maxWindowPoints] {};
        double referenceEnergy = 0.0;

        LagScore score (int64_t offset) const
        {
            double cross = 0.0, energy = 0.0;
            int64_t t = origin + offset + start;

            for (int i = 0; i < points; ++i, t += stride)
            {
                const double y = ring[t & CorrectionEngine::ringMask];
                cross += reference[i] * y;
                energy += y * y;
            }

            return { cross / (std::sqrt (referenceEnergy * energy) + 1.0e-12), energy };
        }
    };
}

CorrectionEngine::DriftWindow CorrectionEngine::driftWindow() const
{
    DriftWindow window;
    window.period = std::clamp (period, minPeriod, maxPeriod);
    const double p = window.period;
    const double room = static_cast<double> (latency - readerMargin);
    window.crossfade = p * 0.5 < shortestCrossfade ? shortestCrossfade
                                                   : std::min (std::max (room * 0.25, shortestCrossfade), p * 0.5);

    // The head may drift freely in [lo, hi]; hardHi leaves room for the crossfade ahead of it.
    window.hardHi = room - fastestDrift * window.crossfade - 1.0;
    window.hi = std::min (window.hardHi, p);
    window.lo = window.hi - 2.0 * p;
    return window;
}

void CorrectionEngine::checkSplice (double nominal)
{
    const auto window = driftWindow();
    const double p = window.period, crossfade = window.crossfade;
    const double hardHi = window.hardHi, hi = window.hi, lo = window.lo;
    const double drift = readPos - nominal;

    if (drift >= lo && drift <= hi)
    {
        spliceCooldown = 0;
        return;
    }

    const int direction = drift > hi ? -1 : 1;
    const double excess = drift > hi ? drift - hi : lo - drift;
    const bool urgent = drift > hardHi || drift < lo - 2.0 * p;

    if (! urgent && spliceCooldown > 0)
    {
        --spliceCooldown;
        return;
    }

    const int multiple = static_cast<int> (std::floor (excess / p)) + 1;

    double correlation = 0.0, similarity = 0.0, rms = 0.0;
    double lag = findSpliceLag (readPos, p, multiple, direction, correlation, similarity, rms);

    // A poor match at one period may be a good one at two.
    if (correlation < retryCorrelation && multiple == 1)
    {
        double correlation2 = 0.0, similarity2 = 0.0, rms2 = 0.0;
        const double lag2 = findSpliceLag (readPos, p, 2.0, direction, correlation2, similarity2, rms2);

        if (correlation2 > correlation + retryGain)
        {
            lag = lag2;
            correlation = correlation2;
            similarity = similarity2;
            rms = rms2;
        }
    }

    // An audible mismatch waits for a better moment, unless the head has run out of room.
    if (! urgent && rms >= silentRms && similarity < acceptedSimilarity)
    {
        spliceCooldown = tracking ? cooldownUnit : idleCooldownUnits * cooldownUnit;
        return;
    }

    fadePos = readPos;
    fadeLength = fadeRemaining = static_cast<int32_t> (crossfade);
    fadeCorrelation = std::clamp (correlation, 0.0, 1.0);
    spliceCooldown = 0;
    readPos += direction * lag;
}

double CorrectionEngine::findSpliceLag (double position, double periodSamples, double multiple, int direction,
                                        double& correlation, double& similarity, double& rms) const
{
    const int64_t origin = std::llround (position);
    const int64_t newest = sampleCount - 1;

    const double spread = 2.0 * (multiple - 1.0) + searchSpread * periodSamples;
    const int halfWidth = static_cast<int> (spread < shortestHalfWidth ? shortestHalfWidth
                                                                       : std::min (static_cast<double> (longestHalfWidth * rateFactor), spread));
    const int64_t centre = std::llround (periodSamples * multiple);
    const int64_t lagLo = std::max (int64_t { shortestLag }, centre - halfWidth);
    const int64_t lagHi = std::max (lagLo, centre + halfWidth);

    const double w = std::max (windowSeconds * sampleRate, windowPeriods * periodSamples);
    const int windowLength = static_cast<int> (w < shortestWindow ? shortestWindow
                                                                  : std::min (static_cast<double> (longestWindow * rateFactor), w));

    // Centre the window on the head when the history ahead of it allows, else pull it back;
    // a forward comparison needs that room beyond the lag as well.
    const int64_t avail = direction > 0 ? newest - origin - lagHi - readerMargin
                                        : newest - origin - readerMargin;
    const auto end = static_cast<int> (std::max (int64_t { 0 }, std::min (int64_t { windowLength / 2 }, avail)));

    SpliceWindow window;
    window.ring = ring.data();
    window.origin = origin;
    window.start = end - windowLength;
    window.stride = windowLength > denseWindow * rateFactor ? 2 * rateFactor : rateFactor;

    for (int k = window.start; k < end && window.points < maxWindowPoints; k += window.stride)
    {
        const double x = window.ring[(origin + k) & ringMask];
        window.reference[window.points++] = x;
        window.referenceEnergy += x * x;
    }

    LagScore best;
    int64_t bestLag = lagLo;

    const auto tryLag = [&] (int64_t lag)
    {
        const auto s = window.score (direction * lag);
        if (s.correlation > best.correlation)
        {
            best = s;
            bestLag = lag;
        }
    };

    for (int64_t lag = lagLo; lag <= lagHi; lag += rateFactor)
        tryLag (lag);

    // The coarse pass skips lags at high rates; look at the ones next to its winner.
    if (rateFactor > 1)
    {
        const int64_t coarseLag = bestLag;
        const int64_t first = std::max (lagLo, coarseLag - rateFactor + 1);
        const int64_t last = std::min (lagHi, coarseLag + rateFactor - 1);

        for (int64_t lag = first; lag <= last; ++lag)
            if (lag != coarseLag)
                tryLag (lag);
    }

    double lag = static_cast<double> (bestLag);

    if (bestLag > lagLo && bestLag < lagHi)
    {
        const double below = window.score (direction * (bestLag - 1)).correlation;
        const double above = window.score (direction * (bestLag + 1)).correlation;
        const double curvature = above + below - 2.0 * best.correlation;

        if (curvature < -1.0e-12)
            lag += std::clamp (0.5 * (below - above) / curvature, -0.5, 0.5);
    }

    const double e0 = window.referenceEnergy;
    correlation = best.correlation;
    similarity = 2.0 * std::sqrt (e0 * best.energy) * best.correlation / (e0 + best.energy + 1.0e-20);
    rms = std::sqrt (std::max (e0, best.energy) / std::max (1, window.points));
    return lag;
}
