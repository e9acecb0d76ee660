/*
 * Gives the window its look: default colours, flat combo boxes, fonts for boxes, menus and
 * buttons, and the rotary knobs. JUCE calls the draw and font methods while it paints or lays out
 * a widget; they keep no state between calls and work from the size and slider position passed in.
 * A knob is painted from the back forwards: optional value arc, disc, shaded body, rim and
 * pointer.
 */
#include "ZelkLNF.h"

#include "ArabicText.h"
#include "Palette.h"

#include <cmath>

namespace
{
    constexpr float knobInset = 4.0f;
    constexpr float valueArcThickness = 3.2f;
    constexpr float rimThickness = 1.1f;
    constexpr float pointerThickness = 2.6f;

    constexpr float comboCorner = 5.0f;
    constexpr float comboTextHeight = 15.0f;
    constexpr float popupMenuTextHeight = 17.0f;
    constexpr float textButtonMaxTextHeight = 16.0f;

    void fillCircle (juce::Graphics& g, float cx, float cy, float radius)
    {
        // Small knobs can give a zero or negative radius; nothing is drawn then.
        if (radius > 0.0f)
            g.fillEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
    }
}

ZelkLNF::ZelkLNF()
{
    // These are defaults: a colour set on a widget itself wins over them, as with the knobs' text
    // colours in ZelkEditor.
    setColour (juce::ComboBox::backgroundColourId, Palette::panelColour);
    setColour (juce::ComboBox::textColourId, Palette::textColour);
    setColour (juce::ComboBox::outlineColourId, Palette::outlineColour);
    setColour (juce::ComboBox::arrowColourId, Palette::dimTextColour);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panelColour);
    setColour (juce::PopupMenu::textColourId, Palette::textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accentColour);
    setColour (juce::Slider::textBoxTextColourId, Palette::textColour);
    setColour (juce::Slider::textBoxOutlineColourId, Palette::transparentColour);
}

ZelkLNF::~ZelkLNF() = default;

void ZelkLNF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    const auto w = (float) width;
    const auto h = (float) height;
    // The half-pixel inset centres the 1-pixel outline on whole pixels, so none of it is clipped:
    // a width of 100 runs from 0.5 to 99.5. A box smaller than a pixel gets size 0, not a negative
    // one.
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));

    g.setColour (Palette::controlFillColour);
    g.fillRoundedRectangle (body, comboCorner);
    g.setColour (Palette::outlineColour);
    g.drawRoundedRectangle (body, comboCorner, 1.0f);

    juce::Path arrow;
    // Points down, 8 wide and 5 high, and is measured from the right edge, so it keeps its place
    // at any width.
    arrow.addTriangle (w - 18.0f, h / 2.0f - 2.0f,
                       w - 10.0f, h / 2.0f - 2.0f,
                       w - 14.0f, h / 2.0f + 3.0f);
    g.setColour (Palette::dimTextColour);
    g.fillPath (arrow);
}

void ZelkLNF::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text area runs from 10 to 16 short of the right edge, 76 pixels in a box 102 wide. One
    // pixel above and below keeps the label off the outline.
    label.setBounds (10, 1, box.getWidth() - 26, box.getHeight() - 2);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (ArabicText::font (comboTextHeight));
}

// The same sizes as LookAndFeel_V4's own.
juce::Font ZelkLNF::getPopupMenuFont()
{
    return ArabicText::font (popupMenuTextHeight);
}

juce::Font ZelkLNF::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // A button 24 high gets 14.4; the cap of 16 applies from a height of about 27.
    return ArabicText::font (juce::jmin (textButtonMaxTextHeight, (float) buttonHeight * 0.6f));
}

void ZelkLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto w = juce::jmax ((float) width - 2.0f * knobInset, 0.0f);
    const auto h = juce::jmax ((float) height - 2.0f * knobInset, 0.0f);
    const auto cx = (float) x + knobInset + w / 2.0f;
    const auto cy = (float) y + knobInset + h / 2.0f;
    const auto radius = juce::jmin (w, h) / 2.0f;
    // sliderPos runs from 0 to 1. With the common knob angles, 0.5 gives 2 pi, so the pointer
    // stands straight up.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    if (static_cast<bool> (slider.getProperties().getWithDefault ("goldArc", false)))
    {
        juce::Path valueArc;
        // The stroke is centred 1 inside the radius and 3.2 thick, so it reaches 0.6 beyond the
        // radius, well within knobInset. Its inner edge lies at radius - 2.6, just outside the
        // disc drawn next.
        valueArc.addCentredArc (cx, cy, radius - 1.0f, radius - 1.0f, 0.0f, rotaryStartAngle, angle, true);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.strokePath (valueArc, juce::PathStrokeType (valueArcThickness, juce::PathStrokeType::curved,
                                                      juce::PathStrokeType::rounded));
    }

    g.setColour (Palette::knobDiscColour);
    fillCircle (g, cx, cy, radius - 3.0f);

    // A knob area too small to hold a body keeps only its disc.
    const auto knobRadius = radius - 6.0f;

    if (knobRadius <= 0.0f)
        return;

    // A radial gradient centred above the middle makes the knob look lit from above. Its reach is
    // 1.35 times the knob radius, so the shadow colour is met exactly at the bottom edge.
    g.setGradientFill (juce::ColourGradient (Palette::knobHighlightColour, cx, cy - 0.35f * knobRadius,
                                             Palette::knobShadowColour, cx, cy + knobRadius, true));
    fillCircle (g, cx, cy, knobRadius);

    g.setColour (Palette::sheenColour);
    g.drawEllipse (cx - knobRadius, cy - knobRadius, 2.0f * knobRadius, 2.0f * knobRadius, rimThickness);

    // Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
    // cosine for y: angle 0 gives (0, -1), straight up, and 3 pi / 2 gives (-1, 0), to the left.
    const auto dx = std::sin (angle);
    const auto dy = -std::cos (angle);
    g.setColour (Palette::knobPointerColour);
    g.drawLine (cx + 0.44f * knobRadius * dx, cy + 0.44f * knobRadius * dy,
                cx + 0.9f * knobRadius * dx, cy + 0.9f * knobRadius * dy, pointerThickness);
}
