#include "CorrectionEngine.h"

#include <cmath>

void CorrectionEngine::setDegrees (const bool (&on)[gridSteps], const bool (&bypass)[gridSteps], double root)
{
    for (int i = 0; i < gridSteps; ++i)
    {
        degreeOn[i] = on[i];
        degreeBypass[i] = bypass[i];
    }
    rootHz = root;
}

void CorrectionEngine::updateTarget() {}

int CorrectionEngine::nearestDegreeStep (double) const { return -1; }

double CorrectionEngine::nearestOctaveCopy (int step, double) { return 50.0 * step; }

double CorrectionEngine::targetFrequencyFor (double frequency) const { return frequency; }
