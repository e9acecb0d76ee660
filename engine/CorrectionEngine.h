#pragma once

#include "PitchTracker.h"
#include "QuarterToneGrid.h"
#include "SincReader.h"

#include <array>
#include <cstdint>
#include <vector>

// Mono pitch-correction engine: an input ring read by a variable-rate, windowed-sinc
// read head that is kept near a fixed delay by period-synchronous splices.
// Everything here runs on the audio thread except prepare; nothing allocates after prepare.
class CorrectionEngine
{
public:
    static constexpr int ringSize = 65536;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int gridSteps = QuarterToneGrid::steps;
    static constexpr int sincPhases = SincReader::phases;
    static constexpr int sincTaps = SincReader::taps;
    static constexpr int32_t longAgo = 268435456; // unvoiced time that never counts further

    // The interpolator reads, for a position, its own sample, tapsBefore older and tapsAfter
    // newer ones; so a head is read at least guardSamples behind the number of samples written.
    static constexpr int tapsBefore = SincReader::tapsBefore;
    static constexpr int tapsAfter = sincTaps - tapsBefore - 1;
    static constexpr int guardSamples = tapsAfter + 1;

    // The read head's rate, and so the target ratio, stays within these (about -884 to +814 cents).
    static constexpr double minimumRate = 0.6;
    static constexpr double maximumRate = 1.6;

    CorrectionEngine() = default;
    CorrectionEngine (const CorrectionEngine&) = delete;
    CorrectionEngine& operator= (const CorrectionEngine&) = delete;

    void prepare (double newSampleRate);
    void process (float* samples, int count);
    float readInterpolated (double position) const;

    // Target selection
    void setDegrees (const bool (&on)[gridSteps], const bool (&bypass)[gridSteps], double root);
    void updateTarget();
    int nearestDegreeStep (double cents) const;
    static double nearestOctaveCopy (int step, double cents);
    double targetFrequencyFor (double frequency) const;
    double frequencyOfStepNear (int step, double cents) const; // the step's copy nearest the pitch

    // Period splicing
    struct DriftWindow
    {
        double period;    // the period clamped to minPeriod..maxPeriod
        double crossfade; // length of a splice's crossfade
        double lo, hi;    // the head drifts freely from lo to hi samples off its nominal place
        double hardHi;    // beyond it a splice is urgent
    };

    DriftWindow driftWindow() const; // follows period and latency
    void checkSplice (double nominal);
    double findSpliceLag (double position, double periodSamples, double multiple, int direction,
                          double& correlation, double& similarity, double& rms) const;

    static std::vector<float> buildSincTable();

    double sampleRate = 44100.0;
    double minPeriod = 40.0;
    double maxPeriod = 678.0;
    int32_t latency = 822; // latencyLow or latencyNormal, whichever mode is in force
    int32_t latencyNormal = 822;
    int32_t latencyLow = 403;
    int32_t hopSize = 132;
    int32_t hopCountdown = 132;
    int32_t holdSamples = 1102;
    int32_t forgetSamples = 5292;
    int32_t cooldownUnit = 132; // always hopSize: the splicer waits in units of one analysis hop
    int32_t spliceCooldown = 0;
    int32_t rateFactor = 1;
    std::vector<float> ring;
    const float* sincTable = nullptr;
    int64_t sampleCount = 0;
    double readPos = 0.0;
    bool readStarted = false;
    double fadePos = 0.0;
    int32_t fadeRemaining = 0;
    int32_t fadeLength = 1;
    double fadeCorrelation = 1.0;
    double ratio = 1.0;
    double targetRatio = 1.0;
    double period = 220.0;
    PitchTracker tracker;
    double detectedHz = 0.0;
    double clarity = 0.0;
    bool tracking = false;
    int32_t unvoicedSamples = longAgo;
    double vibratoPhase = 0.0;
    bool lowLatency = false;
    float correctionAmount = 1.0f;
    float correctionMs = 40.0f;
    float wetMix = 1.0f;
    float vibratoDepthCents = 0.0f;
    float vibratoRateHz = 5.5f;
    double rootHz = QuarterToneGrid::referenceC;
    bool degreeOn[gridSteps] {};
    bool degreeBypass[gridSteps] {};
    int32_t onMaskCache = -1;
    int32_t heldDegree = -1;
};
