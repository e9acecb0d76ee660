#pragma once

#include "RefinementRows.h"
#include "ShiftedCopies.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// A candidate pitch period at the full sample rate.
struct PeriodCandidate
{
    double lag = 0.0;
    double aperiodicity = 1.0;
};

// Pitch period detector for one melodic line: a YIN-style difference function on a
// DC-blocked, decimated history, with candidates refined at the full rate.
// Runs on the audio thread; allocates only in prepare.
class PitchTracker
{
public:
    static constexpr int maxCandidates = 6;
    using CandidateList = std::array<PeriodCandidate, maxCandidates>;

    void prepare (double sampleRate, double minHz, double maxHz);
    void pushSample (float x);
    void analyseFrame (const float* ring, uint64_t mask, int64_t sampleCount);

    // Configuration (set by prepare)
    double sampleRate = 44100.0;
    int decimation = 1;
    int windowLength = 64;
    int minWindowLength = 32;
    int minLag = 3;
    int maxLag = 3;
    int historyLength = 0;
    int refineSteps = 2;
    int refineStride = 1;
    int fullWindow = 0;
    int fullLength = 0;
    double shortestPeriod = 0.0;
    double longestPeriod = 0.0;
    double dcCoefficient = 0.0;

    // Set by the engine. adaptiveWindow always equals the engine's lowLatency; the tracker keeps
    // a copy of its own because it knows nothing of the engine.
    bool adaptiveWindow = false;
    int referenceTimeout = 1;

    // Buffers (sized by prepare only)
    std::vector<float> history;
    ShiftedCopies alignedHistory; // history again, for the difference function's aligned loads
    std::vector<float> cmndf;
    std::vector<double> lagDifferences; // the lagged energy's step into each lag, overwritten by the difference there
    std::vector<double> lagRunningSums; // the differences summed from lag 1 on
    RefinementRows refinementRows;      // the newest fullLength input samples, for the refinement's sums

    // Running state
    int historyWritePos = 0;
    int64_t samplesNotYetCopied = 0; // written into history since alignedHistory last followed it
    int decimCount = 0;
    double decimSum = 0.0;
    double dcPrevInput = 0.0;
    double dcPrevOutput = 0.0;
    double lastPeriod = 0.0;
    int continuityHoldCount = 0;
    int unvoicedFrames = 1000;
    std::array<double, 3> periodHistory {};
    int periodHistoryCount = 0;
    bool hasReference = false;
    double referencePeriod = 0.0;
    int referenceAge = 0;

    // Results
    bool voiced = false;
    double periodSamples = 0.0;
    double clarity = 0.0;

    // Steps of analyseFrame, public so that they can be checked on their own, in the order it
    // runs them.

    // The deepest local minimum of cmndf (its tau, or -1 when there is none) and its value.
    int findBestMinimum (float& best) const;
    // The candidate lags of cmndf, shortest first, with bestTau appended when the scan ended
    // before it; returns how many were written.
    int collectCandidates (float best, int bestTau, CandidateList& candidates) const;
    double interpolateMinimum (int tau) const; // the candidate lag at the full rate near decimated lag tau
    // The refinement's measure on refinementRows' span, with the window at its end: the
    // normalised difference of the window at a full-rate lag, from the window's own energy.
    double refinementWindowEnergy() const;
    double refinementDifference (double windowEnergy, int lag) const;

    // The reference the tests hold the refinement against: the same sums straight on a window of
    // full-rate samples, taken every refineStride-th sample.
    void refineCandidate (const float* window, double windowEnergy, double lagEstimate,
                          double& lag, double& aperiodicity) const;
    double normalisedDifference (const float* window, double windowEnergy, int lag) const;

private:
    void ageReference();
    int frameWindowLength() const;
    void updateAlignedHistory();
    void copyIntoAlignedHistory (int first, int count);                    // both places of each history sample
    void computeDifferenceFunction (int start, int length, double energy); // the window from history[start]
    template <typename Difference>
    void descendToMinimum (const Difference& nd, double lagEstimate, double& lag, double& aperiodicity) const;
    int refineTerms() const;
    int chooseCandidate (const CandidateList& candidates, int count);
    double voicingThreshold (double period) const;
    void acceptVoicedFrame (double period, double aperiodicity);
    void endUnvoicedFrame();
};

// Inline: the engine calls it for every sample.
inline void PitchTracker::pushSample (float x)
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
    history[static_cast<std::size_t> (historyWritePos)] = v;
    history[static_cast<std::size_t> (historyWritePos + historyLength)] = v;
    ++samplesNotYetCopied;
    if (++historyWritePos == historyLength)
        historyWritePos = 0;
}
