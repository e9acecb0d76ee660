#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's own look: recoloured combo boxes, menus and text boxes, and its own knobs.
class ZelkLNF : public juce::LookAndFeel_V4
{
public:
    ZelkLNF();
    ~ZelkLNF() override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // Menus and buttons may show Arabic; their fonts draw its glyphs and place its marks.
    juce::Font getPopupMenuFont() override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
};
