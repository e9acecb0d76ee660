#include "ZelkEditor.h"

void ZelkEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void ZelkEditor::drawTuningMeter (juce::Graphics&, const juce::Rectangle<float>&) {}

void ZelkEditor::drawScaleKeyboard (juce::Graphics&, juce::Rectangle<float>) {}

void ZelkEditor::timerCallback() {}
