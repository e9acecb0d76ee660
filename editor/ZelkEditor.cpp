/*
 * Builds the plugin window and lays it out. The constructor styles the controls, ties most of them
 * to processor parameters through attachments, creates the degree strip, and only then sets the
 * size, which runs resized, and starts the timer that drives the meter. The root and maqam boxes
 * use item ids one above their index, because JUCE keeps id 0 for "nothing selected". Layout works
 * by slicing strips off a rectangle, leaving free the areas that paint fills itself.
 */
#include "ZelkEditor.h"

#include "Fonts.h"
#include "LanguagePreference.h"
#include "Palette.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../engine/Parameters.h"

namespace
{
    // The needle's smoothing is a fixed share per tick, so changing this rate also changes how
    // fast the needle settles.
    constexpr int refreshRateHz = 30;

    // Angles in radians, clockwise from twelve o'clock.
    constexpr float knobStartAngle = 3.9269910f; // 5 pi / 4
    // The end lies beyond a full turn so that the angle keeps rising through twelve o'clock: from
    // 225 to 495 degrees is a sweep of 270, with its middle at 360, straight up.
    constexpr float knobEndAngle = 8.6393805f;   // 11 pi / 4
    constexpr float vibratoStartAngle = 0.0f;
    // The same 270-degree sweep, but starting at twelve o'clock and ending at nine.
    constexpr float vibratoEndAngle = 4.7123890f; // 3 pi / 2

    constexpr int knobTextBoxWidth = 74;
    constexpr int knobTextBoxHeight = 18;

    constexpr int titleWidth = 190;
    constexpr int lowLatencyButtonWidth = 110;
    constexpr int languageButtonWidth = 64;
    constexpr int headerButtonInsetX = 2;
    constexpr int headerButtonInsetY = 3;
    constexpr int infoInsetX = 10;
    constexpr int tuningRowHeight = 26;
    constexpr int scaleBarGap = 8;
}

ZelkEditor::ZelkEditor (ZelkProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // The component keeps only a pointer to lnf, so the destructor has to detach it again.
    setLookAndFeel (&lnf);

    auto styleKnob = [this] (juce::Slider& knob, juce::Colour thumbColour, const juce::String& suffix)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setRotaryParameters (knobStartAngle, knobEndAngle, true);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, knobTextBoxWidth, knobTextBoxHeight);
        knob.setColour (juce::Slider::thumbColourId, thumbColour);
        knob.setColour (juce::Slider::textBoxBackgroundColourId, Palette::transparentColour);
        knob.setColour (juce::Slider::textBoxTextColourId, Palette::textColour);
        knob.setTextValueSuffix (suffix);
        addAndMakeVisible (knob);
    };

    styleKnob (correctionKnob, Palette::goldColour, " %");
    styleKnob (vibratoKnob, Palette::blueColour, " %");
    styleKnob (speedKnob, Palette::blueColour, " %");

    // The speed parameter's own text already ends in " ms".
    speedKnob.setTextValueSuffix ({});
    correctionKnob.getProperties().set ("goldArc", true);
    // Replaces the angles that styleKnob has just set, so it must come after that call.
    vibratoKnob.setRotaryParameters (vibratoStartAngle, vibratoEndAngle, true);

    tuningSlider.setSliderStyle (juce::Slider::LinearBar);
    tuningSlider.setTextValueSuffix (" Hz");
    tuningSlider.setColour (juce::Slider::trackColourId, Palette::controlFillColour);
    tuningSlider.setColour (juce::Slider::backgroundColourId, Palette::controlFillColour);
    tuningSlider.setColour (juce::Slider::textBoxTextColourId, Palette::textColour);
    addAndMakeVisible (tuningSlider);

    // The id is the item count before the addition plus one, so the names get 1, 2, 3 and so on.
    // The box must be filled before rootAttachment is made, since the attachment maps the
    // parameter's range onto the items it finds.
    for (auto* name : noteNames)
        rootBox.addItem (juce::String::fromUTF8 (name), rootBox.getNumItems() + 1);
    addAndMakeVisible (rootBox);

    fillMaqamBox();
    addAndMakeVisible (maqamBox);

    languageButton.setColour (juce::TextButton::buttonColourId, Palette::controlFillColour);
    languageButton.setColour (juce::TextButton::textColourOffId, Palette::textColour);
    auto onLanguageClick = [this]
    {
        // The choice is stored first, so that isEnglishUi already gives the new answer while
        // applyLanguage runs.
        setEnglishUi (! isEnglishUi());
        applyLanguage();
    };
    languageButton.onClick = onLanguageClick;
    addAndMakeVisible (languageButton);

    auto styleCaption = [this] (juce::Label& caption, const juce::String& text)
    {
        caption.setText (text, juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, Palette::captionColour);
        caption.setFont (Fonts::make (12.5f, juce::Font::plain));
        addAndMakeVisible (caption);
    };

    styleCaption (correctionCaption, "Correction");
    styleCaption (vibratoCaption, "Vibrato");
    styleCaption (speedCaption, "Retune Speed");
    styleCaption (rootCaption, "Root Note");
    styleCaption (scaleCaption, "Scale");

    titleLabel.setText (JucePlugin_Name, juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, Palette::textColour);
    titleLabel.setFont (Fonts::make (18.0f, juce::Font::bold));
    addAndMakeVisible (titleLabel);

    // Starting from a juce::String makes each + append text; two bare literals cannot be added.
    infoLabel.setText (juce::String ("v") + JucePlugin_VersionString + "  |  " + VELMARO_MAKER_CREDIT,
                       juce::dontSendNotification);
    infoLabel.setColour (juce::Label::textColourId, Palette::dimTextColour);
    infoLabel.setFont (Fonts::make (11.5f, juce::Font::plain));
    infoLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (infoLabel);

    lowLatencyButton.setButtonText ("Low Latency");
    // Without this a click would leave the toggle state as it was, and the attachment, which
    // passes that state on, would have no change to send to the parameter.
    lowLatencyButton.setClickingTogglesState (true);
    lowLatencyButton.setColour (juce::TextButton::buttonColourId, Palette::controlFillColour);
    lowLatencyButton.setColour (juce::TextButton::buttonOnColourId, Palette::inTuneGreenColour);
    lowLatencyButton.setColour (juce::TextButton::textColourOffId, Palette::dimTextColour);
    lowLatencyButton.setColour (juce::TextButton::textColourOnId, Palette::lowLatencyOnTextColour);
    lowLatencyButton.setTooltip ("Low-latency mode for live monitoring (a little less clean, much less delay)");
    addAndMakeVisible (lowLatencyButton);

    // Each attachment sets its control to the parameter's current value at once and then keeps the
    // two in step. The slider ones also supply the range, which is why no range is set above. An
    // attachment refers to its control and must be destroyed before it.
    auto& state = processorRef.apvts;
    lowLatencyAttachment = std::make_unique<ButtonAttachment> (state, ParamIds::lowlat, lowLatencyButton);
    amountAttachment = std::make_unique<SliderAttachment> (state, ParamIds::amount, correctionKnob);
    vibratoAttachment = std::make_unique<SliderAttachment> (state, ParamIds::vibrato, vibratoKnob);
    speedAttachment = std::make_unique<SliderAttachment> (state, ParamIds::speed, speedKnob);
    tuningAttachment = std::make_unique<SliderAttachment> (state, ParamIds::tuning, tuningSlider);
    rootAttachment = std::make_unique<ComboBoxAttachment> (state, ParamIds::root, rootBox);

    // Selected before the change handler is installed, so opening the window writes nothing.
    maqamBox.setSelectedId (findCurrentMaqamIndex() + 1, juce::dontSendNotification);
    // The maqam box has no attachment, unlike the root box, so a user's choice takes effect only
    // through this handler.
    maqamBox.onChange = [this]
    {
        onMaqamChosen();
    };

    // The chosen root's pitch class; "C" while nothing is chosen.
    std::function<int()> rootIndexProvider = [this]
    {
        // With nothing selected the id is 0, and the clamp turns -1 into 0; id 3 gives index 2.
        return juce::jmax (rootBox.getSelectedId() - 1, 0);
    };
    // The strip is given a function, not a number, so it can ask for the current root whenever it
    // needs it. That function captures this window, so the strip must not outlive it.
    scaleBar = std::make_unique<CentsScaleBar> (state, rootIndexProvider);
    addAndMakeVisible (*scaleBar);

    applyLanguage();

    // The sliders built their text boxes before they joined this window, with the default
    // look's outline; let every child take this window's look.
    sendLookAndFeelChange();

    // Setting the size calls resized straight away, so it comes after the strip exists; any
    // earlier, the null check there would skip the strip and leave it without bounds.
    setSize (Layout::width, Layout::height);
    startTimerHz (refreshRateHz);
}

ZelkEditor::~ZelkEditor()
{
    // JUCE requires that a look-and-feel is no longer in use when it is destroyed, and lnf is a
    // member that goes right after this body.
    setLookAndFeel (nullptr);
}

void ZelkEditor::resized()
{
    auto area = getLocalBounds().reduced (Layout::outerMargin);

    // Every cut shrinks what remains, so the order of the calls is the layout: the low-latency
    // button takes the right edge, the language button sits to its left, and the info label gets
    // what is left over.
    auto header = area.removeFromTop (Layout::headerHeight);
    titleLabel.setBounds (header.removeFromLeft (titleWidth));
    lowLatencyButton.setBounds (header.removeFromRight (lowLatencyButtonWidth).reduced (headerButtonInsetX, headerButtonInsetY));
    languageButton.setBounds (header.removeFromRight (languageButtonWidth).reduced (headerButtonInsetX, headerButtonInsetY));
    infoLabel.setBounds (header.reduced (infoInsetX, 0));

    // No child is placed in these three strips, but paint skips and fills the same heights, so
    // both must change together.
    area.removeFromTop (Layout::headerGap);
    area.removeFromTop (Layout::meterHeight); // painted as the tuning meter
    area.removeFromTop (Layout::meterGap);

    auto panelArea = area.removeFromTop (Layout::panelHeight);

    // The columns are cut from left to right. Changing a width or gap here moves the controls but
    // not the painted dividers and keyboard, whose horizontal positions are fixed numbers in the
    // painting code.
    auto correctionColumn = panelArea.removeFromLeft (Layout::correctionColumnWidth);
    correctionCaption.setBounds (correctionColumn.removeFromTop (Layout::captionHeight));
    correctionKnob.setBounds (correctionColumn.reduced (6, 2));

    panelArea.removeFromLeft (Layout::narrowGap);

    auto vibratoColumn = panelArea.removeFromLeft (Layout::vibratoColumnWidth);
    vibratoCaption.setBounds (vibratoColumn.removeFromTop (Layout::captionHeight));
    vibratoKnob.setBounds (vibratoColumn.reduced (4, 2));

    auto speedColumn = panelArea.removeFromLeft (Layout::speedColumnWidth);
    speedCaption.setBounds (speedColumn.removeFromTop (Layout::captionHeight));
    speedKnob.setBounds (speedColumn.reduced (4, 2));

    panelArea.removeFromLeft (Layout::wideGap);

    auto rootColumn = panelArea.removeFromLeft (Layout::rootColumnWidth);
    rootCaption.setBounds (rootColumn.removeFromTop (Layout::captionHeight));
    rootBox.setBounds (rootColumn.removeFromTop (Layout::comboRowHeight).reduced (4, 2));
    rootColumn.removeFromTop (Layout::narrowGap);
    tuningSlider.setBounds (rootColumn.removeFromTop (tuningRowHeight).reduced (4, 0));

    panelArea.removeFromLeft (Layout::wideGap);

    // What lies between the caption and the maqam chooser holds the painted scale keyboard.
    auto scaleColumn = panelArea;
    scaleCaption.setBounds (scaleColumn.removeFromTop (Layout::captionHeight));
    // Working up from the bottom keeps the chooser clear of the keyboard, whatever height remains
    // between it and the caption.
    scaleColumn.removeFromBottom (Layout::scaleColumnBottomMargin);
    maqamBox.setBounds (scaleColumn.removeFromBottom (Layout::comboRowHeight).reduced (4, 2));

    area.removeFromTop (scaleBarGap);

    // The strip takes all the height that is left. The check covers a layout pass that arrives
    // before the constructor has created it.
    if (scaleBar != nullptr)
        scaleBar->setBounds (area);
}
