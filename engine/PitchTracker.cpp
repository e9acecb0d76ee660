/*
 * Finds the pitch period of a signal frame by frame, in two stages. A normalised difference
 * function over a decimated history yields a few candidate lags, which are then refined at the
 * full sample rate against the caller's ring. A frame must pass a silence test, a coarse test and
 * a final voicing test; failing one ends it in endUnvoicedFrame, passing them leads to
 * acceptVoicedFrame. The last period, a slowly moving reference period, the recent periods and the
 * count of unvoiced frames carry over and shape the next frame's window, thresholds and choice.
 * prepare must come first, as it sizes the buffers and sets the lag limits.
 */
#include "PitchTracker.h"

#include <algorithm>
#include <cmath>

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
    // About 102 cents.
    constexpr double smoothingJumpOctaves = 0.085;
    constexpr double adaptivePeriods = 2.5;
    constexpr double octaveRelativeSlack = 0.08; // how far log2 of a lag ratio may sit from a whole number

    constexpr double minimumCurvature = 1.0e-9;
    constexpr double lagCurvature = 1.0e-12;
    constexpr double refineCurvature = 1.0e-18;
    constexpr int shortestRefineLag = 3;

    using namespace VectorPaths;

    size_t toIndex (int i) { return static_cast<size_t> (i); }

    // visit (tau) for each local minimum of c from first to end - 1, shortest lag first, for as
    // long as visit returns true. Reads c[first - 1] to c[end].
    template <typename Visit>
    void forEachLocalMinimum (const float* c, int first, int end, Visit&& visit)
    {
        int tau = first;
        // Takes four lags per test while at least four remain; the loop after it handles the rest.
        // Bits are visited from the lowest up, which keeps the lags ascending, as
        // collectCandidates needs.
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
        // With 0.3, 0.1 and 0.2, k is 0.3 and the depth is 0.1 - 0.01 / 2.4, about 0.096. A nearly
        // flat triple keeps its middle value, since dividing by its curvature would blow up.
        const float value = k > minimumCurvature ? mid - (prev - next) * (prev - next) / (8.0f * k) : mid;
        return std::max (0.0f, value);
    }

    // Gives 0 for two identical stretches, about 1 for unrelated ones and 2 for one that is the
    // other inverted. The tiny term avoids a division by zero when both are silent.
    double normalisedFromSums (const LagSums& sums, double windowEnergy)
    {
        const double total = sums.laggedEnergy + windowEnergy;
        return std::max (0.0, total - 2.0 * sums.cross) / (total + 1.0e-20);
    }

    // A ratio of 2.1 passes (log2 is 1.07), a ratio of 3 does not (1.58). A ratio near 1 passes as
    // well, being the zeroth power.
    bool nearPowerOfTwo (double ratio)
    {
        const double q = std::log2 (ratio);
        return std::abs (q - std::round (q)) < octaveRelativeSlack;
    }

    // Whether a candidate is nearly as periodic as the best one; octave relatives get more slack.
    bool qualifies (const PeriodCandidate& candidate, const PeriodCandidate& best)
    {
        // With a best aperiodicity of 0.1, an octave relative may reach 0.165 but another lag only
        // 0.109.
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
    // Rounds to the nearest whole factor: 44100 Hz gives 4 and an analysis rate of 11025 Hz, 48000
    // Hz also gives 4 but a rate of 12000 Hz. Lags in cmndf count decimated samples; periods and
    // refined lags count full-rate ones.
    decimation = std::max (1, static_cast<int> (std::lround (sampleRate / analysisRate)));
    const double r = sampleRate / decimation;

    windowLength = std::max (64, static_cast<int> (std::lround (r * 0.0232)));
    minWindowLength = std::max (32, static_cast<int> (std::lround (r * 0.008)));
    // Rounded outwards so that both ends of the pitch range can still be local minima with
    // neighbours: at 11025 Hz, 65 Hz gives 171 and 1100 Hz gives 10.
    maxLag = static_cast<int> (std::ceil (r / minHz)) + 1;
    minLag = std::max (3, static_cast<int> (std::floor (r / maxHz)));
    historyLength = windowLength + maxLag + 2;

    // Two laps long, so that a window and the lags before it can be read as one contiguous run
    // wherever the write position stands.
    history.assign (static_cast<size_t> (2 * historyLength), 0.0f);
    alignedHistory.prepare (2 * historyLength);
    cmndf.assign (static_cast<size_t> (maxLag + 2), 1.0f);
    lagDifferences.assign (static_cast<size_t> (maxLag + 1), 0.0);
    lagRunningSums.assign (static_cast<size_t> (maxLag + 1), 0.0);

    refineSteps = decimation + 1;
    fullWindow = decimation * windowLength;
    refineStride = std::max (1, (3 * decimation) / 4);
    // Room for the longest window and the longest refined lag. The descent reads up to lag (maxLag
    // + 1) * decimation + 1, which still leaves 2 * decimation + 8 samples before the earliest one
    // read.
    fullLength = (maxLag + 3) * decimation + decimation * windowLength + 9;
    refinementRows.prepare (fullLength, refineStride);

    shortestPeriod = sampleRate / maxHz * 0.95;
    longestPeriod = sampleRate / minHz * 1.05;
    dcCoefficient = 1.0 - 251.32741228718345 / sampleRate;

    historyWritePos = 0;
    samplesNotYetCopied = 0;
    decimCount = 0;
    decimSum = 0.0;
    dcPrevInput = 0.0;
    dcPrevOutput = 0.0;
    lastPeriod = 0.0;
    continuityHoldCount = 0;
    // Above strictAfterUnvoiced, so the first frames face the strict thresholds, as after a long
    // silence.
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

// On an early return the frame sets clarity and leaves periodSamples at its last value, so voiced
// must be checked before the period is used.
void PitchTracker::analyseFrame (const float* ring, uint64_t mask, int64_t sampleCount)
{
    // Runs before the first return so that the reference also ages during silence.
    ageReference();

    const int w = frameWindowLength();
    // The refinement covers the same stretch of time as this frame's coarse window, so this must
    // be set before refineTerms or the row energy is used.
    fullWindow = w * decimation;

    // The window is the newest w samples, ending just before historyWritePos in the second lap.
    // Even at the longest window and lag, at least two samples lie before the earliest one read.
    const int start = historyWritePos + historyLength - w;
    const float* window = history.data() + start;
    const double energy = sumOfSquares (window, w);

    // Compares the sum with w times the limit, which is an RMS of 0.0002, and so needs no
    // division.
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
        // When there was no minimum at all, best is still 1e9 and the clamp makes the clarity 0.
        clarity = 1.0 - std::min (static_cast<double> (best), 1.0);
        endUnvoicedFrame();
        return;
    }

    CandidateList candidates;
    const int count = collectCandidates (best, bestTau, candidates);

    // Reached only after the coarse test, so rejected frames skip the full-rate work. The rows
    // must be brought up to the ring before the energy and the differences are read from them.
    refinementRows.follow (ring, mask, sampleCount);
    const double fullRateEnergy = refinementWindowEnergy();
    const auto difference = [this, fullRateEnergy] (int lag)
    {
        return refinementDifference (fullRateEnergy, lag);
    };

    for (int i = 0; i < count; ++i)
    {
        auto& c = candidates[toIndex (i)];
        // c.lag is both the estimate and the result; that works because the estimate is passed by
        // value. The placeholder aperiodicity is overwritten here, and chooseCandidate compares
        // the refined ones.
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

// In adaptive mode the window spans 2.5 of the last periods: 200 samples at decimation 4 give 125,
// while 600 would give 375 and is cut to windowLength. Without a last period the full window is
// used.
int PitchTracker::frameWindowLength() const
{
    if (! adaptiveWindow || lastPeriod <= 0.0)
        return windowLength;

    const auto periods = static_cast<int> (std::lround (adaptivePeriods * lastPeriod / decimation));
    return std::min (windowLength, std::max (minWindowLength, periods));
}

// Computes the squared difference between the window and its copy tau samples earlier as the sum
// of both energies less twice their cross sum. Two buffers change meaning on the way: cmndf holds
// cross sums until it is normalised, and lagDifferences holds energy steps until each is replaced
// by its difference.
void PitchTracker::computeDifferenceFunction (int start, int length, double energy)
{
    const float* const window = history.data() + start;
    float* const out = cmndf.data();
    double* const differences = lagDifferences.data();
    double* const runningSums = lagRunningSums.data();

    // The cross sums of every lag, written into cmndf and normalised in place below.
    updateAlignedHistory();
    allCrossSums (alignedHistory.reader(), start, length, maxLag, out);
    laggedEnergySteps (window, length, maxLag, differences);

    // Only the running sums go lag by lag.
    double laggedEnergy = energy;
    double runningSum = 0.0;
    for (int tau = 1; tau <= maxLag; ++tau)
    {
        // The lagged energy is carried from one lag to the next by its change, so the lags must
        // run in order.
        laggedEnergy += differences[tau];
        const double cross = out[tau];
        // Rounding can push a near-perfect match slightly below zero.
        const double d = std::max (0.0, laggedEnergy + energy - 2.0 * cross);
        runningSum += d;
        differences[tau] = d;
        runningSums[tau] = runningSum;
    }

    out[0] = 1.0f;
    normaliseDifferences (differences, runningSums, maxLag, out);
}

// The copies follow the history only here, where they are read: the samples written since the
// last time, or the whole history when that was more than a lap ago.
void PitchTracker::updateAlignedHistory()
{
    const int64_t behind = samplesNotYetCopied;
    samplesNotYetCopied = 0;

    if (behind >= historyLength)
    {
        alignedHistory.copy (history.data(), 0, 2 * historyLength);
        return;
    }

    const int count = static_cast<int> (behind);
    // A run that wraps starts below zero: with a lap of 429, a write position of 10 and 33 new
    // samples, first is -23, so 406 to 428 are copied and then 0 to 9.
    const int first = historyWritePos - count;
    if (first >= 0)
    {
        copyIntoAlignedHistory (first, count);
        return;
    }

    copyIntoAlignedHistory (first + historyLength, -first);
    copyIntoAlignedHistory (0, historyWritePos);
}

// Writes the run into both laps. It must not cross the lap's end, which is why the caller splits
// it.
void PitchTracker::copyIntoAlignedHistory (int first, int count)
{
    alignedHistory.copy (history.data(), first, count);
    alignedHistory.copy (history.data(), first + historyLength, count);
}

// The strict comparison keeps the shortest of equally deep minima. Returns -1, with best left at
// 1e9, when there is none.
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
    // A best depth of 0.1 admits minima up to 0.23.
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

    // The best minimum meets its own depth limit, so it is missed only when the scan filled up on
    // shorter lags. Appending it therefore keeps the short-to-long order, and the list needs one
    // slot more than scanCandidateLimit.
    if (! bestTaken)
        candidates[toIndex (count++)] = { interpolateMinimum (bestTau), 1.0 };

    return count;
}

// Returns full-rate samples. With 0.3, 0.1 and 0.2 around lag 50, the offset is 0.1 / 0.6, about
// 0.17 towards the lower neighbour, which at decimation 4 gives about 200.7.
double PitchTracker::interpolateMinimum (int tau) const
{
    const double prev = cmndf[toIndex (tau - 1)], mid = cmndf[toIndex (tau)], next = cmndf[toIndex (tau + 1)];
    const double k = (next + prev) - 2.0 * mid;
    const double offset = k > lagCurvature ? std::clamp ((prev - next) / (2.0 * k), -0.5, 0.5) : 0.0;
    return (tau + offset) * decimation;
}

double PitchTracker::refinementWindowEnergy() const
{
    return rowEnergy (refinementRows.rowAt (fullLength - fullWindow), refineTerms());
}

double PitchTracker::refinementDifference (double windowEnergy, int lag) const
{
    if (lag < 2)
        return 1.0e9;

    // The window is the newest fullWindow samples, the same stretch that windowEnergy must have
    // been summed over.
    const int start = fullLength - fullWindow;
    return normalisedFromSums (rowLagSums (refinementRows.rowAt (start), refinementRows.rowAt (start - lag), refineTerms()), windowEnergy);
}

// Walks from the estimate to a nearby minimum of nd, one lag at a time. Coarse lags lie decimation
// samples apart, so decimation + 1 steps are enough to cross from one to the next. Each step
// carries two of the three values over and evaluates nd once.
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
    // If the walk ran out of steps or stopped at a bound, the three values may not enclose a
    // minimum; the whole lag and its plain value are then returned.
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

int PitchTracker::refineTerms() const
{
    // Rounds up, so that a window of 1024 at stride 3 gives 342 terms, the last at sample 1023.
    return (fullWindow + refineStride - 1) / refineStride;
}

// Weighs three claims: the deepest candidate, a shorter one nearly as good, and one close to the
// last period. It updates the hold count, so it must run once per frame.
int PitchTracker::chooseCandidate (const CandidateList& candidates, int count)
{
    int bestIndex = 0;
    for (int i = 1; i < count; ++i)
        if (candidates[toIndex (i)].aperiodicity < candidates[toIndex (bestIndex)].aperiodicity)
            bestIndex = i;

    const auto& best = candidates[toIndex (bestIndex)];

    // Candidates run from short to long lags: a shorter period nearly as periodic as the best wins.
    int octaveChoice = bestIndex;
    // A periodic signal matches itself at twice its period too. With 0.06 at lag 200 and 0.05 at
    // lag 400, the limit is 0.1025 and 200 is taken.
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

            // After a period of 200, lags from 176 to 224 count as continuing, and the nearest
            // that qualifies is kept.
            if (distance <= continuityRange * lastPeriod && (continuing < 0 || distance < nearest) && qualifies (c, best))
            {
                continuing = i;
                nearest = distance;
            }
        }
    }

    if (continuing < 0 || continuing == octaveChoice)
    {
        // Agreement, or having no continuing candidate, restarts the count.
        continuityHoldCount = 0;
        return octaveChoice;
    }

    // Hold a pitch near the last one against a different choice, but not for ever.
    if (++continuityHoldCount < continuityHoldLimit)
        return continuing;

    continuityHoldCount = 0;
    return octaveChoice;
}

// The limit on aperiodicity, so a lower value is stricter. The conditions combine by taking the
// smallest: with a reference of 200, a period of 80 lies 1.32 octaves away and must stay within
// 0.15.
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
        // Moves the reference 15 % of the way in octaves: from 200 towards 400 it goes to about
        // 222. Less periodic frames leave it alone and do not renew its age.
        referencePeriod = hasReference ? referencePeriod * std::pow (period / referencePeriod, referenceFollow) : period;
        hasReference = true;
        referenceAge = 0;
    }

    clarity = 1.0 - std::min (aperiodicity, 1.0);
    lastPeriod = period;
    unvoicedFrames = 0;

    // The first period fills all three slots, so that slot 1 is the previous frame's period from
    // the second frame on.
    if (periodHistoryCount == 0)
        periodHistory = { period, period, period };
    else
        periodHistory = { periodHistory[1], periodHistory[2], period };

    periodHistoryCount = std::min (periodHistoryCount + 1, 3);

    // Must be read before voiced changes below.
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
        // A lone outlier drops out: 200, 400, 202 reports 202.
        periodSamples = medianOfThree (periodHistory[0], periodHistory[1], periodHistory[2]);
    }
    else
    {
        // The short window has no room for a median's delay; a lone jump keeps the old period instead.
        voiced = true;
        // After 200, a single 400 leaves 200 reported, and a second 400 is followed because it
        // agrees with the first. The comparison with periodSamples accepts the return to 200 after
        // a lone jump.
        if (! wasVoiced || jump <= smoothingJumpOctaves || octavesBetween (period, periodSamples) <= smoothingJumpOctaves)
            periodSamples = period;
    }
}

// Forgets in stages. After one unvoiced frame the period history survives, so an established pitch
// can resume at once; after two it must be confirmed afresh. After six the last period goes too,
// which ends the continuity hold and restores the full window.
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

// The same descent on a plain pointer instead of the rows. At least (maxLag + 1) * decimation + 1
// samples before window must be readable, and windowEnergy must be summed over the same strided
// terms.
void PitchTracker::refineCandidate (const float* window, double windowEnergy, double lagEstimate,
                                    double& lag, double& aperiodicity) const
{
    descendToMinimum ([&] (int candidateLag)
                      {
                          return normalisedDifference (window, windowEnergy, candidateLag);
                      },
                      lagEstimate, lag, aperiodicity);
}

double PitchTracker::normalisedDifference (const float* window, double windowEnergy, int lag) const
{
    if (lag < 2)
        return 1.0e9;

    return normalisedFromSums (stridedLagSums (window, window - lag, refineTerms(), refineStride), windowEnergy);
}
