/*
 * Turns the tracker's detected period into targetRatio, the pitch ratio to correct by. setDegrees
 * stores the scale and root, and updateTarget snaps each voiced pitch to a step and scales the
 * distance by correctionAmount. Both share heldDegree, the step last chosen or -1, which gives
 * updateTarget its hysteresis. targetFrequencyFor makes the same choice without that memory and
 * changes no state.
 */
#include "CorrectionEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
    using QuarterToneGrid::centsPerOctave;
    using QuarterToneGrid::centsPerStep;

    constexpr double hysteresisCents = 10.0;
    constexpr double rootToleranceRelative = 1.0e-9;

    double centsAbove (double frequency, double reference)
    {
        return centsPerOctave * std::log2 (frequency / reference);
    }

    int32_t inScaleMask (const bool (&on)[CorrectionEngine::gridSteps])
    {
        int32_t mask = 0;
        for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
            if (on[i])
                mask |= int32_t { 1 } << i;
        return mask;
    }
}

void CorrectionEngine::setDegrees (const bool (&on)[gridSteps], const bool (&bypass)[gridSteps], double root)
{
    for (int i = 0; i < gridSteps; ++i)
    {
        degreeOn[i] = on[i];
        degreeBypass[i] = bypass[i];
    }

    // A new scale or root invalidates the held step; a bypass change alone does not.
    const auto mask = inScaleMask (on);
    // With no held step, the next voiced frame takes the nearest step without hysteresis. The
    // tolerance is relative to the root, so rounding noise in it does not count as a change.
    if (mask != onMaskCache || std::abs (root - rootHz) > root * rootToleranceRelative)
        heldDegree = -1;

    rootHz = root;
    onMaskCache = mask;
}

void CorrectionEngine::updateTarget()
{
    if (! tracker.voiced)
    {
        // Counting stops at longAgo, so a long silence cannot overflow the counter.
        if (unvoicedSamples < longAgo)
            unvoicedSamples += hopSize;

        // Short gaps keep the correction and the meter; only a longer one releases them.
        if (unvoicedSamples > holdSamples)
        {
            tracking = false;
            targetRatio = 1.0;
            clarity = tracker.clarity;
            detectedHz = 0.0;
        }

        // Until this limit, a note that returns after a gap still meets the hysteresis of the step
        // held before it.
        if (unvoicedSamples > forgetSamples)
            heldDegree = -1;

        return;
    }

    const double p = tracker.periodSamples < minPeriod ? minPeriod : std::min (maxPeriod, tracker.periodSamples);
    const double f = sampleRate / p;
    clarity = tracker.clarity;
    period = p;
    detectedHz = f;

    // Stays at the detected pitch, so a ratio of 1, when there is no root, no step is on or the
    // step is bypassed.
    double target = f;
    if (f > 0.0 && rootHz > 0.0)
    {
        const double x = centsAbove (f, rootHz);
        int step = nearestDegreeStep (x);

        if (step >= 0)
        {
            // A new step has to be clearly nearer than the held one, so that a pitch
            // wavering around a midpoint does not flip between two targets.
            if (heldDegree >= 0 && heldDegree != step && degreeOn[heldDegree])
            {
                const double distanceToHeld = std::abs (x - nearestOctaveCopy (heldDegree, x));
                const double distanceToNew = std::abs (x - nearestOctaveCopy (step, x));
                // With 0 held and 50 as the new step, 30 cents still keeps 0 (20 + 10 >= 30),
                // while 31 moves to 50 (19 + 10 < 31).
                if (distanceToNew + hysteresisCents >= distanceToHeld)
                    step = heldDegree;
            }

            // A bypassed step is held too, so hysteresis also applies at its borders.
            heldDegree = step;

            if (! degreeBypass[step])
                target = frequencyOfStepNear (step, x);
        }
    }

    // Scaled in cents, not Hz: 30 cents at an amount of 0.5 gives 15.
    const double correctionCents = centsAbove (target, detectedHz);
    const double r = std::exp2 (static_cast<double> (correctionAmount) * correctionCents / centsPerOctave);
    targetRatio = r < minimumRate ? minimumRate : std::min (maximumRate, r);

    tracking = true;
    unvoicedSamples = 0;
}

int CorrectionEngine::nearestDegreeStep (double cents) const
{
    // floor keeps pitches below the root in range: -30 cents becomes 1170.
    const double withinOctave = cents - std::floor (cents / centsPerOctave) * centsPerOctave;

    double best = 1.0e9;
    int result = -1;

    // Strictly nearer only, so ties go to the lower step, across the octave boundary too.
    for (int i = 0; i < gridSteps; ++i)
    {
        if (! degreeOn[i])
            continue;

        double d = std::abs (withinOctave - centsPerStep * i);
        // The shorter way round the octave: 1170 is 30 cents from step 0, not 1170.
        if (d > 0.5 * centsPerOctave)
            d = centsPerOctave - d;

        if (d < best)
        {
            best = d;
            result = i;
        }
    }

    return result;
}

double CorrectionEngine::nearestOctaveCopy (int step, double cents)
{
    const double stepCents = centsPerStep * step;
    // Step 2 near 1290 cents: round (1190 / 1200) is 1, giving 1300.
    return std::round ((cents - stepCents) / centsPerOctave) * centsPerOctave + stepCents;
}

double CorrectionEngine::targetFrequencyFor (double frequency) const
{
    if (frequency <= 0.0 || rootHz <= 0.0)
        return frequency;

    const double x = centsAbove (frequency, rootHz);
    const int step = nearestDegreeStep (x);

    if (step < 0 || degreeBypass[step])
        return frequency;

    return frequencyOfStepNear (step, x);
}

double CorrectionEngine::frequencyOfStepNear (int step, double cents) const
{
    return rootHz * std::exp2 (nearestOctaveCopy (step, cents) / centsPerOctave);
}
