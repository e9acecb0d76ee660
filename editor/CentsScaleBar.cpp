#include "CentsScaleBar.h"

CentsScaleBar::CentsScaleBar (juce::AudioProcessorValueTreeState& state, std::function<int()> rootIndexSource)
    : apvts (&state), rootIndex (std::move (rootIndexSource))
{
}

CentsScaleBar::~CentsScaleBar() = default;

void CentsScaleBar::mouseDown (const juce::MouseEvent&) {}

void CentsScaleBar::paint (juce::Graphics&) {}
