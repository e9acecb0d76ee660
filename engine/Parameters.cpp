/*
 * Builds the parameter layout and converts the speed setting to and from a time in milliseconds.
 * createParameterLayout takes the choices from the catalogue and the note names, then adds the
 * continuous controls and two blocks of switches, one switch per grid step in each. The switches
 * use a class of their own that keeps the stored value at 0 or 1. speedToText and speedFromText
 * are handed to the speed parameter as a pair, so a change to the curve must be made in both
 * directions.
 */
#include "Parameters.h"

#include "QuarterToneGrid.h"
#include "../catalogue/MaqamCatalogue.h"

#include <cmath>

namespace ParamIds
{
    juce::String degreeOn (int step) { return "s" + juce::String (step); }
    juce::String degreeBypass (int step) { return "b" + juce::String (step); }
}

namespace
{
    constexpr int parameterVersion = 1;
    constexpr int defaultRootNote = 4; // E

    // The grid steps of the default maqam, Sikah.
    constexpr int defaultScaleSteps[] { 2, 6, 10, 13, 16, 20, 23 };

    juce::ParameterID idFor (const juce::String& id) { return { id, parameterVersion }; }

    std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name,
                                                          float start, float end, float step, float defaultValue,
                                                          juce::AudioParameterFloatAttributes attributes = {})
    {
        return std::make_unique<juce::AudioParameterFloat> (idFor (id), name,
                                                            juce::NormalisableRange<float> (start, end, step),
                                                            defaultValue, attributes);
    }

    // A switch is off or on. A host may write any value in between; it is taken to the nearer
    // end as it arrives, so that the value the processor reads, saves and restores is always 0
    // or 1. The framework's switch keeps its value to itself and tells of each new one.
    class Switch : public juce::AudioParameterBool
    {
    public:
        using AudioParameterBool::AudioParameterBool;

    private:
        // The base class stores the raw value before it calls this: a host's 0.7 arrives as on
        // with 0.7 held, and is written again as 1. That write calls valueChanged once more, but
        // the held value is then at its end, so the recursion stops there. The cast reaches
        // getValue and setValue, which the bool parameter makes private.
        void valueChanged (bool on) override
        {
            auto& parameter = static_cast<juce::AudioProcessorParameter&> (*this);
            const auto held = parameter.getValue();
            if (on ? held < 1.0f : held > 0.0f)
                parameter.setValue (QuarterToneGrid::flagValue (on));
        }
    };

    std::unique_ptr<juce::AudioParameterBool> makeSwitch (const juce::String& id, const juce::String& name, bool defaultValue)
    {
        return std::make_unique<Switch> (idFor (id), name, defaultValue);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // A choice is saved as an index, so reordering the catalogue changes the maqam a saved state
    // selects.
    juce::StringArray maqamNames;
    for (const auto& entry : maqamCatalogue)
        maqamNames.add (juce::String::fromUTF8 (entry.arabicName));

    juce::StringArray rootNames;
    for (const auto* name : noteNames)
        rootNames.add (name);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (idFor (ParamIds::maqam), "Maqam", maqamNames, findDefaultMaqamIndex()));
    layout.add (std::make_unique<juce::AudioParameterChoice> (idFor (ParamIds::root), "Root Note", rootNames, defaultRootNote));
    layout.add (makeFloat (ParamIds::amount, "Correction", 0.0f, 100.0f, 0.1f, 100.0f));
    layout.add (makeFloat (ParamIds::speed, "Retune Speed", 0.0f, 100.0f, 1.0f, 90.0f,
                           juce::AudioParameterFloatAttributes()
                               .withStringFromValueFunction (speedToText)
                               .withValueFromStringFunction (speedFromText)));
    layout.add (makeFloat (ParamIds::mix, "Mix", 0.0f, 100.0f, 0.1f, 100.0f));
    layout.add (makeFloat (ParamIds::tuning, "Tuning", 415.0f, 466.0f, 0.1f, 440.0f));
    layout.add (makeSwitch (ParamIds::roothf, "Root Half-flat", false));
    layout.add (makeSwitch (ParamIds::lowlat, "Low Latency", false));
    layout.add (makeFloat (ParamIds::vibrato, "Vibrato", 0.0f, 100.0f, 0.1f, 0.0f));
    layout.add (makeFloat (ParamIds::formant, "Formant Shift", -12.0f, 12.0f, 0.01f, 0.0f));

    bool inScale[QuarterToneGrid::steps] {};
    for (auto step : defaultScaleSteps)
        inScale[step] = true;

    for (int i = 0; i < QuarterToneGrid::steps; ++i)
        layout.add (makeSwitch (ParamIds::degreeOn (i), "Deg " + juce::String (QuarterToneGrid::centsPerStep * i), inScale[i]));

    for (int i = 0; i < QuarterToneGrid::steps; ++i)
        layout.add (makeSwitch (ParamIds::degreeBypass (i), "Bypass " + juce::String (QuarterToneGrid::centsPerStep * i), false));

    return layout;
}

// The curve is quadratic: 100 gives 1 ms, 90 gives 0.1 * 0.1 * 400 + 1 = 5 ms, and 0 gives 401 ms.
// The added 1 keeps the time above zero; speedToText leaves it out of the display.
float speedToMs (float speed)
{
    const auto v = juce::jlimit (0.0f, 100.0f, speed);
    const auto t = (100.0f - v) / 100.0f;
    return t * t * 400.0f + 1.0f;
}

juce::String speedToText (float speed, int /*maximumStringLength*/)
{
    return juce::String (juce::roundToInt (speedToMs (speed) - 1.0f)) + " ms";
}

// Inverts the displayed time: "4 ms" gives 100 - 100 * sqrt (0.01) = 90. The unit is dropped
// before parsing, and text without digits counts as 0 ms, which is speed 100.
float speedFromText (const juce::String& text)
{
    const auto ms = juce::jlimit (0.0f, 400.0f, text.retainCharacters ("0123456789.").getFloatValue());
    return 100.0f - 100.0f * std::sqrt (ms / 400.0f);
}
