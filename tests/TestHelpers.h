#pragma once

#include "engine/Parameters.h"
#include "engine/ZelkProcessor.h"

#include <functional>
#include <vector>

namespace testing_helpers
{
    // Signals
    std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f, double phase = 0.0);
    // Sum of harmonics 1..amplitudes.size() with the given amplitudes (index 0 = fundamental).
    std::vector<float> harmonicTone (double frequency, double sampleRate, int numSamples, const std::vector<float>& amplitudes);
    double centsBetween (double frequency, double reference);

    // A frequency estimate that knows nothing of the engine: the peak of a Hann-windowed DFT
    // searched around a guess, refined by golden-section search on the magnitude.
    double estimateFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

    // Parameters, written as a host would (normalised through the parameter object).
    void setParameter (ZelkProcessor& processor, const juce::String& id, float realValue);
    float getParameter (ZelkProcessor& processor, const juce::String& id);
    void setScaleSteps (ZelkProcessor& processor, std::initializer_list<int> steps);

    // Runs the processor over a mono signal in blocks of blockSize on numChannels channels,
    // returning channel 0 of the output. The processor must be prepared.
    std::vector<float> render (ZelkProcessor& processor, const std::vector<float>& input, int blockSize, int numChannels = 2);

    // A processor prepared at the rate with the given block size.
    std::unique_ptr<ZelkProcessor> makePreparedProcessor (double sampleRate, int blockSize = 512);

    // Largest absolute sample-to-sample step.
    float largestStep (const float* samples, int numSamples);
}
