#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double analysisRate = 11025.0;

    constexpr double silentMeanSquare = 4.0e-8;
    constexpr int unvoicedFramesLimit = 100000;
    constexpr int strictAfterUnvoiced = 3;    // unvoiced frames in a row before the thresholds tighten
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
    constexpr double continuityRange = 0.12;   // share of lastPeriod
    constexpr int continuityHoldLimit = 8;     // the eighth disagreeing frame gives way
    constexpr double referenceUpdateAperiodicity = 0.12;
    constexpr double referenceFollow = 0.15;
    constexpr double smoothingJumpOctaves = 0.085;
    constexpr double adaptivePeriods = 2.5;
    constexpr double octaveRelativeSlack = 0.08;  // how far log2 of a lag ratio may sit from a whole number

    constexpr double minimumCurvature = 1.0e-9;
    constexpr double lagCurvature = 1.0e-12;
    constexpr double refineCurvature = 1.0e-18;
    constexpr double normalisationFloor = 1.0e-30;
    constexpr int shortestRefineLag = 3;

    size_t toIndex (int i) { return static_cast<size_t> (i); }

    bool isLocalMinimum (const float* c, int tau)
    {
        return c[tau - 1] > c[tau] && c[tau + 1] >= c[tau];
    }

    // Depth of the parabola through the minimum and its neighbours, in single precision.
    float minimumValue (const float* c, int tau)
    {
        const float prev = c[tau - 1], mid = c[tau], next = c[tau + 1];
        const float k = (next + prev) - 2.0f * mid;
        const float value = k > minimumCurvature ? mid - (prev - next) * (prev - next) / (8.0f * k) : mid;
        return std::max (0.0f, value);
    }

    // Interleaved single-precision sums, folded pairwise at the end, so that the loop maps
    // onto vector lanes without reassociation flags.
    float dotProduct (const float* a, const float* b, int length)
    {
        constexpr int lanes = 8;
        float partial[lanes] {};
        int i = 0;

        for (; i + lanes <= length; i += lanes)
            for (int k = 0; k < lanes; ++k)
                partial[k] += a[i + k] * b[i + k];

        for (int width = lanes / 2; width > 0; width /= 2)
            for (int k = 0; k < width; ++k)
                partial[k] += partial[k + width];

        float sum = partial[0];
        for (; i < length; ++i)
            sum += a[i] * b[i];

        return sum;
    }

    double sumOfSquares (const float* x, int length, int stride)
    {
        double sum = 0.0;
        for (int i = 0; i < length; i += stride)
            sum += static_cast<double> (x[i]) * x[i];
        return sum;
    }

    double square (float x)
    {
        return static_cast<double> (x) * x;
    }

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
    cmndf.assign (static_cast<size_t> (maxLag + 2), 1.0f);

    refineSteps = decimation + 1;
    fullWindow = decimation * windowLength;
    refineStride = std::max (1, (3 * decimation) / 4);
    fullLength = (maxLag + 3) * decimation + decimation * windowLength + 9;
    fullRateBuffer.assign (static_cast<size_t> (fullLength), 0.0f);

    shortestPeriod = sampleRate / maxHz * 0.95;
    longestPeriod = sampleRate / minHz * 1.05;
    dcCoefficient = 1.0 - 251.32741228718345 / sampleRate;

    historyWritePos = 0;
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

void PitchTracker::pushSample (float x)
{
    // 40 Hz DC blocker; the tiny offset keeps the recursion out of denormals on silence.
    const double y = (x - dcPrevInput) + dcCoefficient * dcPrevOutput + 1.0e-25;
    dcPrevInput = x;
    dcPrevOutput = y;

    decimSum += y;
    if (++decimCount < decimation)
        return;

    const auto v = static_cast<float> (decimSum / decimation);
    decimSum = 0.0;
    decimCount = 0;
    history[static_cast<size_t> (historyWritePos)] = v;
    history[static_cast<size_t> (historyWritePos + historyLength)] = v;
    if (++historyWritePos == historyLength)
        historyWritePos = 0;
}

void PitchTracker::analyseFrame (const float* ring, uint64_t mask, int64_t sampleCount)
{
    ageReference();

    const int w = frameWindowLength();
    fullWindow = w * decimation;

    const float* window = history.data() + historyWritePos + historyLength - w;
    const double energy = sumOfSquares (window, w, 1);

    if (w * silentMeanSquare > energy)
    {
        clarity = 0.0;
        endUnvoicedFrame();
        return;
    }

    computeDifferenceFunction (window, w, energy);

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

    const float* fullRateWindow = copyFullRateWindow (ring, mask, sampleCount);
    const double fullRateEnergy = sumOfSquares (fullRateWindow, fullWindow, refineStride);

    for (int i = 0; i < count; ++i)
    {
        auto& c = candidates[toIndex (i)];
        refineCandidate (fullRateWindow, fullRateEnergy, c.lag, c.lag, c.aperiodicity);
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

void PitchTracker::computeDifferenceFunction (const float* window, int length, double energy)
{
    float* const out = cmndf.data();
    out[0] = 1.0f;

    double laggedEnergy = energy;
    double runningSum = 0.0;

    for (int tau = 1; tau <= maxLag; ++tau)
    {
        const float* lagged = window - tau;
        laggedEnergy += square (lagged[0]) - square (lagged[length]);

        const double cross = dotProduct (window, lagged, length);
        const double d = std::max (0.0, laggedEnergy + energy - 2.0 * cross);
        runningSum += d;

        out[tau] = runningSum > normalisationFloor ? static_cast<float> (tau * d / runningSum) : 1.0f;
    }
}

int PitchTracker::findBestMinimum (float& best) const
{
    const float* c = cmndf.data();
    best = 1.0e9f;
    int bestTau = -1;

    for (int tau = minLag; tau < maxLag; ++tau)
    {
        if (! isLocalMinimum (c, tau))
            continue;

        const float value = minimumValue (c, tau);
        if (value < best)
        {
            best = value;
            bestTau = tau;
        }
    }

    return bestTau;
}

int PitchTracker::collectCandidates (float best, int bestTau, CandidateList& candidates) const
{
    const float* c = cmndf.data();
    const double depthLimit = candidateDepthScale * best + candidateDepthMargin;
    int count = 0;
    bool bestTaken = false;

    for (int tau = minLag; tau < maxLag && count < scanCandidateLimit; ++tau)
    {
        if (! isLocalMinimum (c, tau) || minimumValue (c, tau) > depthLimit)
            continue;

        candidates[toIndex (count++)] = { interpolateMinimum (tau), 1.0 };
        bestTaken = bestTaken || tau == bestTau;
    }

    if (! bestTaken)
        candidates[toIndex (count++)] = { interpolateMinimum (bestTau), 1.0 };

    return count;
}

const float* PitchTracker::copyFullRateWindow (const float* ring, uint64_t mask, int64_t sampleCount)
{
    // Two contiguous pieces when the span wraps; before fullLength samples exist the start
    // index wraps to the ring's zeroed end.
    const auto length = static_cast<uint64_t> (fullLength);
    const uint64_t start = static_cast<uint64_t> (sampleCount - fullLength) & mask;
    const uint64_t firstPiece = std::min (length, mask + 1 - start);
    float* const out = fullRateBuffer.data();

    std::copy (ring + start, ring + start + firstPiece, out);
    std::copy (ring, ring + (length - firstPiece), out + firstPiece);

    return out + fullLength - fullWindow;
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
    const int limit = (maxLag + 1) * decimation;
    int l = std::min (std::max (static_cast<int> (std::lround (lagEstimate)), shortestRefineLag), limit);

    auto nd = [&] (int candidateLag) { return normalisedDifference (window, windowEnergy, candidateLag); };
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

    const float* lagged = window - lag;
    double laggedEnergy = 0.0, cross = 0.0;

    for (int j = 0; j < fullWindow; j += refineStride)
    {
        laggedEnergy += static_cast<double> (lagged[j]) * lagged[j];
        cross += static_cast<double> (window[j]) * lagged[j];
    }

    const double total = laggedEnergy + windowEnergy;
    return std::max (0.0, total - 2.0 * cross) / (total + 1.0e-20);
}

double PitchTracker::interpolateMinimum (int tau) const
{
    const double prev = cmndf[toIndex (tau - 1)], mid = cmndf[toIndex (tau)], next = cmndf[toIndex (tau + 1)];
    const double k = (next + prev) - 2.0 * mid;
    const double offset = k > lagCurvature ? std::clamp ((prev - next) / (2.0 * k), -0.5, 0.5) : 0.0;
    return (tau + offset) * decimation;
}
