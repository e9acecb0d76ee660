#include "CorrectionEngine.h"

void CorrectionEngine::checkSplice (double) {}

double CorrectionEngine::findSpliceLag (double, double periodSamples, double, int,
                                        double& correlation, double& similarity, double& rms) const
{
    correlation = similarity = rms = 0.0;
    return periodSamples;
}
