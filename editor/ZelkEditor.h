/*
 * Holds the widgets, the look they are drawn with and the attachments that bind them to the
 * processor's parameters. Declaration order matters: members are destroyed in reverse, so the look
 * outlives the widgets, while the attachments and the scale bar go before the widgets they refer
 * to.
 */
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
    friend struct MaqamChooserTestAccess;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    // Window geometry, shared by the layout of the children and the painting beneath them.
    struct Layout
    {
        static constexpr int width = 760;
        // Margins take 24, the header, meter and panel with their gaps 30 + 6 + 176 + 10 + 150 =
        // 372, and the gap above the scale bar 8, which leaves it 102. Raise this together with
        // any of those heights.
        static constexpr int height = 506;
        static constexpr int outerMargin = 12;
        static constexpr int headerHeight = 30;
        static constexpr int headerGap = 6;
        static constexpr int meterHeight = 176;
        static constexpr int meterGap = 10;
        static constexpr int panelHeight = 150;
        static constexpr int captionHeight = 16;
        static constexpr int correctionColumnWidth = 120;
        static constexpr int vibratoColumnWidth = 100;
        static constexpr int speedColumnWidth = 110;
        static constexpr int rootColumnWidth = 110;
        static constexpr int narrowGap = 8;
        static constexpr int wideGap = 10;
        static constexpr int comboRowHeight = 30;
        static constexpr int scaleColumnBottomMargin = 2;
    };

    // Called on the message thread, like painting and clicks, so it can use the widgets without a
    // lock.
    void timerCallback() override;

    void drawTuningMeter (juce::Graphics& g, const juce::Rectangle<float>& area);
    void drawScaleKeyboard (juce::Graphics& g, juce::Rectangle<float> area);

    // Maqam chooser
    void fillMaqamBox();
    void onMaqamChosen();
    // Writes the flags but not the maqam parameter, which onMaqamChosen sets first. An index
    // outside the catalogue changes nothing.
    void applyMaqamDegrees (int catalogueIndex);
    // Gives a catalogue index, not a box id, so callers add one. There is no "not found" result.
    int findCurrentMaqamIndex() const;
    void applyLanguage();

    // Not owned: the processor has to outlive the window.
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

    // Null until late in the constructor, so the methods that use it test it first.
    std::unique_ptr<CentsScaleBar> scaleBar;

    std::unique_ptr<SliderAttachment> amountAttachment;
    std::unique_ptr<SliderAttachment> vibratoAttachment;
    std::unique_ptr<SliderAttachment> speedAttachment;
    std::unique_ptr<SliderAttachment> tuningAttachment;
    std::unique_ptr<ComboBoxAttachment> rootAttachment;

    float smoothedCents = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkEditor)
};
