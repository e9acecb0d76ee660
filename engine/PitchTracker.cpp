#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double analysisRate = 11025.0;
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

void PitchTracker::analyseFrame (const float*, uint64_t, int64_t)
{
    voiced = false;
}

void PitchTracker::refineCandidate (const float*, double, double lagEstimate, double& lag, double& aperiodicity) const
{
    lag = lagEstimate;
    aperiodicity = 1.0;
}

double PitchTracker::normalisedDifference (const float*, double, int) const
{
    return 1.0e9;
}

double PitchTracker::interpolateMinimum (int tau) const
{
    return static_cast<double> (tau * decimation);
}
