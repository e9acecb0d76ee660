#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter ids shared by the processor, the editor, saved states and hosts.
namespace ParamIds
{
    inline constexpr const char* maqam = "maqam";
    inline constexpr const char* root = "root";
    inline constexpr const char* amount = "amount";
    inline constexpr const char* speed = "speed";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* tuning = "tuning";
    inline constexpr const char* roothf = "roothf";
    inline constexpr const char* lowlat = "lowlat";
    inline constexpr const char* vibrato = "vibrato";
    inline constexpr const char* formant = "formant";

    // "s" + step: the step is in the scale; "b" + step: the step is bypassed.
    juce::String degreeOn (int step);
    juce::String degreeBypass (int step);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

float speedToMs (float speed);
juce::String speedToText (float speed, int maximumStringLength);
float speedFromText (const juce::String& text);
