#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The 24-step strip: per step a bypass cell and an in-scale cell, each toggled by a press.
class CentsScaleBar : public juce::Component
{
public:
    CentsScaleBar (juce::AudioProcessorValueTreeState& state, std::function<int()> rootIndexSource);
    ~CentsScaleBar() override;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;

private:
    juce::AudioProcessorValueTreeState* apvts;
    std::function<int()> rootIndex;
};
