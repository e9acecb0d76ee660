#pragma once

#include "ShiftedCopies.h"
#include "VectorPaths.h"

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
    std::vector<double> differenceScratch; // computeDifferenceFunction's differences, then their running sums
    std::vector<float> fullRateBuffer;     // a span as one buffer, for gatherRefinePhases() and refineCandidate
    // The full-rate input split by residue modulo refineStride, a row per residue; each row a
    // ring of phaseLength columns written twice (at its slot and phaseLength after it), so that
    // any run of a span's columns lies contiguously. Fed with the samples since the last analysis.
    std::vector<double> refinePhases;
    int phaseLength = 0;     // columns a span covers in a row: fullLength / refineStride, rounded up
    int originRow = 0;       // row in refinePhases of the span's first sample
    int originSlot = 0;      // and its column's slot there
    int64_t refinedUpTo = 0; // input samples in refinePhases; below the span's start when stale

    // Running state
    int historyWritePos = 0;
    int64_t unalignedSamples = 0; // written into history since alignedHistory last followed it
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

    // Steps of analyseFrame, public so that they can be checked on their own.
    void refineCandidate (const float* window, double windowEnergy, double lagEstimate,
                          double& lag, double& aperiodicity) const;
    double normalisedDifference (const float* window, double windowEnergy, int lag) const;
    double interpolateMinimum (int tau) const;

    // The refinement of analyseFrame on fullRateBuffer split into refinePhases: the same sums
    // as refineCandidate and normalisedDifference on its analysis window, read contiguously.
    void gatherRefinePhases();
    void gatherRefinePhases (const float* source); // the fullLength samples of the span
    const double* gathered (int index) const;      // the span's sample index, then every refineStride-th
    double gatheredWindowEnergy() const;
    double gatheredDifference (double windowEnergy, int lag) const;

    // The deepest local minimum of cmndf (its tau, or -1 when there is none) and its value.
    int findBestMinimum (float& best) const;
    // The candidate lags of cmndf, shortest first, with bestTau appended when the scan ended
    // before it; returns how many were written.
    int collectCandidates (float best, int bestTau, CandidateList& candidates) const;

private:
    void ageReference();
    int frameWindowLength() const;
    void updateAlignedHistory();
    void copyIntoAlignedHistory (int first, int count);                    // both places of each history sample
    void computeDifferenceFunction (int start, int length, double energy); // the window from history[start]
    void updateRefinePhases (const float* ring, uint64_t mask, int64_t sampleCount);
    void setRefineOrigin (int64_t origin);
    // Input samples first..end - 1 into refinePhases, sample a read at source[a AND mask].
    void appendToRefinePhases (const float* source, uint64_t mask, int64_t first, int64_t end);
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
    ++unalignedSamples;
    if (++historyWritePos == historyLength)
        historyWritePos = 0;
}
