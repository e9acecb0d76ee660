#pragma once

#include "CentsScaleBar.h"
#include "ZelkLNF.h"
#include "../engine/ZelkProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The plug-in window: knobs, choosers, switches, the tuning meter, the scale keyboard and
// the degree strip, at a fixed size.
class ZelkEditor : public juce::AudioProcessorEditor,
                   private juce::Timer
{
public:
    explicit ZelkEditor (ZelkProcessor&);
    ~ZelkEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    friend struct ZelkEditorTestAccess;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void timerCallback() override;

    void drawTuningMeter (juce::Graphics& g, const juce::Rectangle<float>& area);
    void drawScaleKeyboard (juce::Graphics& g, juce::Rectangle<float> area);

    // Maqam chooser
    void fillMaqamBox();
    void onMaqamChosen();
    void applyMaqamDegrees (int catalogueIndex);
    int findCurrentMaqamIndex() const;
    void applyLanguage();

    ZelkProcessor& processorRef;
    ZelkLNF lnf;

    juce::Slider correctionKnob;
    juce::Slider vibratoKnob;
    juce::Slider speedKnob;
    juce::Slider tuningSlider;
    juce::ComboBox rootBox;
    juce::ComboBox maqamBox;
    juce::TextButton lowLatencyButton;
    juce::TextButton languageButton;
    std::unique_ptr<ButtonAttachment> lowLatencyAttachment;

    juce::Label titleLabel;
    juce::Label infoLabel;
    juce::Label correctionCaption;
    juce::Label vibratoCaption;
    juce::Label speedCaption;
    juce::Label rootCaption;
    juce::Label scaleCaption;

    std::unique_ptr<CentsScaleBar> scaleBar;

    std::unique_ptr<SliderAttachment> amountAttachment;
    std::unique_ptr<SliderAttachment> vibratoAttachment;
    std::unique_ptr<SliderAttachment> speedAttachment;
    std::unique_ptr<SliderAttachment> tuningAttachment;
    std::unique_ptr<ComboBoxAttachment> rootAttachment;

    float smoothedCents = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkEditor)
};
