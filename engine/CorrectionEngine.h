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

    void prepare (double newSampleRate);                                 // sizes the buffers and starts afresh; the mode and the settings stay
    void process (float* samples, int count);                            // count mono samples in place
    void delayedInput (const float* input, float* out, int count) const; // out[r]: the dry sample process mixes into its output r
    float readInterpolated (double position) const;                      // the input at a fractional sample number, clamped into the history

    // Target selection. Pitches are given in cents above the root; a step's copies lie an octave apart.
    // Before every process: the scale, the steps left uncorrected and the root's frequency.
    void setDegrees (const bool (&on)[gridSteps], const bool (&bypass)[gridSteps], double root);
    void updateTarget();                                       // after each analysis: targetRatio from the tracker's verdict
    int nearestDegreeStep (double cents) const;                // the in-scale step nearest the pitch; -1 = none
    static double nearestOctaveCopy (int step, double cents);  // the cents of the step's copy nearest the pitch
    double targetFrequencyFor (double frequency) const;        // where a pitch is corrected to, ignoring the held step
    double frequencyOfStepNear (int step, double cents) const; // the step's copy nearest the pitch, in Hz

    // Period splicing
    struct DriftWindow
    {
        double period;    // the period clamped to minPeriod..maxPeriod
        double crossfade; // length of a splice's crossfade
        double lo, hi;    // the head drifts freely from lo to hi samples off its nominal place
        double hardHi;    // beyond it a splice is urgent
    };

    DriftWindow driftWindow() const;   // follows period and latency
    void checkSplice (double nominal); // nominal: where the next output sample would be read without drift
    // The best whole-period jump from position, its correlation, similarity and rms returned beside it.
    double findSpliceLag (double position, double periodSamples, double multiple, int direction,
                          double& correlation, double& similarity, double& rms) const;

    static std::vector<float> buildSincTable(); // (sincPhases + 1) rows of sincTaps weights, each row summing to 1

    double sampleRate = 44100.0;
    double minPeriod = 40.0;  // shortest accepted pitch period in samples (1100 Hz)
    double maxPeriod = 678.0; // longest (65 Hz)
    int32_t latency = 822;    // latencyLow or latencyNormal, whichever mode is in force
    int32_t latencyNormal = 822;
    int32_t latencyLow = 403;
    int32_t hopSize = 132;            // samples from one analysis to the next
    int32_t hopCountdown = 132;       // samples left until the next analysis
    int32_t holdSamples = 1102;       // unvoiced time after which the correction lets go
    int32_t forgetSamples = 5292;     // unvoiced time after which the held step is forgotten
    int32_t cooldownUnit = 132;       // always hopSize: the splicer waits in units of one analysis hop
    int32_t spliceCooldown = 0;       // checks left before the next splice that is not urgent
    int32_t rateFactor = 1;           // scale of the splice search: the sample rate in multiples of 44.1 kHz
    std::vector<float> ring;          // the input: sample number k at k & ringMask
    const float* sincTable = nullptr; // the shared table's first weight; not owned
    int64_t sampleCount = 0;          // input samples written since prepare
    double readPos = 0.0;             // the read head, in input sample numbers: it never wraps
    bool readStarted = false;         // the head has been placed
    double fadePos = 0.0;             // the outgoing head while a splice crossfades, numbered as readPos
    int32_t fadeRemaining = 0;        // samples left in the running crossfade; 0 = none
    int32_t fadeLength = 1;           // length of the running crossfade
    double fadeCorrelation = 1.0;     // the running splice's correlation, 0..1
    double ratio = 1.0;               // the head's smoothed rate, without vibrato or clamp
    double targetRatio = 1.0;         // where ratio glides to
    double period = 220.0;            // the pitch period in samples, clamped into minPeriod..maxPeriod
    PitchTracker tracker;
    double detectedHz = 0.0;           // the pitch of the last voiced analysis; 0 = none
    double clarity = 0.0;              // the tracker's, as updateTarget last took it
    bool tracking = false;             // a voiced pitch is being corrected
    int32_t unvoicedSamples = longAgo; // since the last voiced analysis; stops counting at longAgo
    double vibratoPhase = 0.0;         // radians, 0..2π
    bool lowLatency = false;           // the mode; the processor writes it and latency together
    float correctionAmount = 1.0f;     // share of the correction applied, 0..1
    float correctionMs = 40.0f;        // time constant of the ratio's glide
    float wetMix = 1.0f;               // 0 = dry only, 1 = corrected only
    float vibratoDepthCents = 0.0f;    // at 0.01 or less the vibrato is off and its phase stands still
    float vibratoRateHz = 5.5f;
    double rootHz = QuarterToneGrid::referenceC;
    bool degreeOn[gridSteps] {};     // the scale, step by step
    bool degreeBypass[gridSteps] {}; // steps that are detected but not corrected
    int32_t onMaskCache = -1;        // degreeOn of the last setDegrees, bit i = step i
    int32_t heldDegree = -1;         // the step held as the target; -1 = none
};
