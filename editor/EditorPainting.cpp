/*
 * Draws what lies beneath the window's child controls, namely a tuning meter, a shaded panel and a
 * small scale keyboard, and animates it from a timer. A tick moves smoothedCents toward the
 * processor's meter reading and asks for a repaint; paint then carves the window into strips and
 * hands rectangles to the two drawing methods. The lit keys are looked up in the parameters at
 * paint time, so they need no listener. The strips and the keyboard's offsets have to stay in step
 * with resized, which places the controls over them.
 */
#include "ZelkEditor.h"

#include "Fonts.h"
#include "Palette.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../engine/Parameters.h"
#include "../engine/QuarterToneGrid.h"

#include <cmath>

namespace
{
    constexpr float panelCorner = 8.0f;
    constexpr int dividerX[] = { 136, 355 }; // mid-gap after the correction and speed columns
    constexpr int dividerInset = 14;

    // The keyboard sits in the last panel column, between its caption and the maqam row.
    constexpr int keyboardLeftOffset = 468;
    // Height kept free under the keyboard for the maqam chooser, which resized stacks up from the
    // panel's bottom edge; if that row grows, this has to grow with it.
    constexpr int keyboardBottomRow = 34;
    constexpr int keyboardInset = 4;

    // The meter is laid out in a design space that is stretched onto its rectangle.
    constexpr float meterDesignWidth = 736.0f;
    constexpr float meterDesignHeight = 176.0f;
    // Zero cents lies at u = 368 and +100 cents at u = 696, so one cent is 3.28 units; the ticks
    // at 204 and 532 are 50 cents, or 164 units, either side of the centre.
    constexpr float meterCentreU = 368.0f;
    constexpr float meterRightU = 696.0f;
    constexpr float inTuneCents = 8.0f;
    constexpr float smoothingPerTick = 0.25f;

    constexpr int whiteKeyPitchClasses[] = { 0, 2, 4, 5, 7, 9, 11 };
    // Indices into whiteKeyPitchClasses, not pitch classes: entry 3 is pitch class 5, whose black
    // key is 6. Indices 2 and 6 are absent because the next white key is only a semitone up.
    constexpr int whiteKeysFollowedByBlack[] = { 0, 1, 3, 4, 5 };
}

void ZelkEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::backgroundColour);

    // These cuts repeat the ones in resized, in the same order and with the same Layout values; a
    // strip changed in one place only would shift the painting away from the controls.
    auto area = getLocalBounds().reduced (Layout::outerMargin);
    area.removeFromTop (Layout::headerHeight + Layout::headerGap);
    const auto meterArea = area.removeFromTop (Layout::meterHeight);
    area.removeFromTop (Layout::meterGap);
    const auto panelArea = area.removeFromTop (Layout::panelHeight);

    drawTuningMeter (g, meterArea.toFloat());

    const auto panel = panelArea.toFloat();
    g.setGradientFill (juce::ColourGradient (Palette::panelColour.brighter (0.06f), panel.getTopLeft(),
                                             Palette::panelColour.darker (0.1f), panel.getBottomLeft(), false));
    g.fillRoundedRectangle (panel, panelCorner);

    g.setColour (Palette::outlineColour);
    g.drawRoundedRectangle (panel, panelCorner, 1.0f);

    g.setColour (Palette::sheenColour);
    g.drawLine (panel.getX() + 6.0f, panel.getY() + 1.0f, panel.getRight() - 6.0f, panel.getY() + 1.0f, 1.0f);

    // x counts from the window's left edge, not the panel's, so dividerX must be adjusted when the
    // outer margin or a column width changes. A dark line with a light one a pixel to its right
    // reads as a groove.
    auto drawPanelDivider = [&] (int x)
    {
        const auto left = (float) x;
        const auto top = panel.getY() + (float) dividerInset;
        const auto bottom = panel.getBottom() - (float) dividerInset;
        g.setColour (Palette::dividerDarkColour);
        g.drawLine (left, top, left, bottom, 1.0f);
        g.setColour (Palette::dividerLightColour);
        g.drawLine (left + 1.0f, top, left + 1.0f, bottom, 1.0f);
    };

    for (auto x : dividerX)
        drawPanelDivider (x);

    auto keyboardArea = panelArea;
    keyboardArea.removeFromLeft (keyboardLeftOffset);
    keyboardArea.removeFromTop (Layout::captionHeight);
    keyboardArea.removeFromBottom (keyboardBottomRow);
    drawScaleKeyboard (g, keyboardArea.reduced (keyboardInset).toFloat());
}

void ZelkEditor::drawTuningMeter (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    // The two axes scale separately, so positions stretch with the rectangle while line widths,
    // corner radii and label boxes stay in pixels.
    const auto sx = area.getWidth() / meterDesignWidth;
    const auto sy = area.getHeight() / meterDesignHeight;
    auto meterX = [&] (float u)
    {
        return area.getX() + u * sx;
    };
    auto meterY = [&] (float v)
    {
        return area.getY() + v * sy;
    };

    g.setColour (Palette::meterFrameFill);
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (Palette::meterFrameOutline);
    g.drawRoundedRectangle (area, 8.0f, 1.0f);

    juce::Path arc;
    arc.startNewSubPath (meterX (40.0f), meterY (44.0f));
    arc.quadraticTo (meterX (meterCentreU), meterY (118.0f), meterX (meterRightU), meterY (44.0f));
    g.setColour (Palette::accentColour);
    g.strokePath (arc, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Ticks take whatever colour is current, here the arc's accent colour, so they must be drawn
    // before the label colour is set.
    auto drawMeterTick = [&] (float u, float vFrom, float vTo)
    {
        g.drawLine (meterX (u), meterY (vFrom), meterX (u), meterY (vTo), 1.4f);
    };

    drawMeterTick (40.0f, 44.0f, 60.0f);
    drawMeterTick (204.0f, 79.0f, 95.0f);
    drawMeterTick (532.0f, 79.0f, 95.0f);
    drawMeterTick (696.0f, 44.0f, 60.0f);

    // The label box is centred across its point, 4 pixels above it.
    auto drawMeterTickLabel = [&] (const juce::String& text, float u, float v)
    {
        const juce::Rectangle<int> box ((int) meterX (u) - 24, (int) meterY (v) - 12, 48, 16);
        g.drawText (text, box, juce::Justification::centred, true);
    };

    g.setColour (Palette::meterLabelColour);
    g.setFont (12.0f);
    drawMeterTickLabel ("-100", 40.0f, 70.0f);
    drawMeterTickLabel ("-50", 204.0f, 105.0f);
    drawMeterTickLabel ("50", 532.0f, 105.0f);
    drawMeterTickLabel ("100", 696.0f, 70.0f);

    const auto noteBox = juce::Rectangle<float> (66.0f * sx, 30.0f * sy)
                             .withCentre ({ meterX (meterCentreU), meterY (111.0f) });
    g.setColour (Palette::noteBoxFill);
    g.fillRoundedRectangle (noteBox, 6.0f);
    g.setColour (Palette::noteBoxOutline);
    g.drawRoundedRectangle (noteBox, 6.0f, 1.0f);

    // Read once each: the note name and the needle colour must agree.
    const bool hasPitch = processorRef.meterHasPitch.load();
    const int noteIndex = processorRef.meterNoteIndex.load();

    if (hasPitch && noteIndex >= 0)
    {
        g.setColour (Palette::textColour);
        g.setFont (Fonts::make (15.0f, juce::Font::bold));
        g.drawText (juce::String::fromUTF8 (noteNames[(size_t) noteIndex]), noteBox, juce::Justification::centred, true);
    }

    // Readings beyond 100 cents pin the needle at the end of the scale. A value of 50 gives t =
    // 0.5 and u = 368 + 328 * 0.5 = 532, exactly on the "50" tick.
    const auto t = juce::jlimit (-1.0f, 1.0f, smoothedCents / 100.0f);
    const auto nx = meterX (meterCentreU) + (meterX (meterRightU) - meterX (meterCentreU)) * t;

    // The colour follows the smoothed value, so it changes where the needle is seen to be, not
    // where the raw reading already is. Exactly 8 cents off still counts as out of tune.
    const auto needleColour = ! hasPitch                               ? Palette::accentColour
                              : std::abs (smoothedCents) < inTuneCents ? Palette::inTuneGreenColour
                                                                       : Palette::blueColour;
    const auto needleTop = meterY (34.0f);
    const auto needleHeight = 58.0f * sy;

    g.setColour (needleColour.withAlpha (0.3f));
    g.fillRoundedRectangle (nx - 3.0f, needleTop, 6.0f, needleHeight, 3.0f);
    g.setColour (needleColour);
    g.fillRoundedRectangle (nx - 2.0f, needleTop, 4.0f, needleHeight, 2.0f);
}

void ZelkEditor::drawScaleKeyboard (juce::Graphics& g, juce::Rectangle<float> area)
{
    const int root = juce::jmax (rootBox.getSelectedId() - 1, 0);

    // Only whole semitones above the root (the even grid steps) can light a key.
    auto isLit = [&] (int pitchClass)
    {
        // The remainder of a negative number is negative in C++, hence the added 12. With root 2,
        // pitch class 0 gives -2, then 10 semitones above the root, and so grid step 20.
        const int step = 2 * (((pitchClass - root) % 12 + 12) % 12);
        const auto* flag = processorRef.apvts.getRawParameterValue (ParamIds::degreeOn (step));
        return flag != nullptr && QuarterToneGrid::isOn (flag->load());
    };

    const auto x = area.getX();
    const auto y = area.getY();
    const auto w = area.getWidth();
    const auto h = area.getHeight();

    g.setColour (Palette::keyboardFrameColour);
    g.fillRoundedRectangle (area, 4.0f);

    const auto kw = w / 7.0f;

    for (int i = 0; i < 7; ++i)
    {
        g.setColour (isLit (whiteKeyPitchClasses[i]) ? Palette::litBlueColour : Palette::whiteKeyColour);
        g.fillRoundedRectangle (x + (float) i * kw + 1.0f, y + 1.0f, kw - 2.0f, h - 2.0f, 1.5f);
    }

    const auto bw = 0.6f * kw;
    const auto bh = 0.62f * h;

    // Black keys come after all the white ones because they overlap them. Each is centred on the
    // boundary between white keys j and j + 1, with a frame-coloured margin that separates it from
    // both.
    for (auto j : whiteKeysFollowedByBlack)
    {
        const auto bx = x + (float) (j + 1) * kw - bw / 2.0f;

        g.setColour (Palette::keyboardFrameColour);
        g.fillRoundedRectangle (bx - 2.0f, y, bw + 4.0f, bh + 2.0f, 2.5f);

        g.setColour (isLit (whiteKeyPitchClasses[j] + 1) ? Palette::litBlueColour : Palette::blackKeyColour);
        g.fillRoundedRectangle (bx, y + 1.0f, bw, bh, 1.5f);
    }
}

void ZelkEditor::timerCallback()
{
    const float target = processorRef.meterHasPitch.load() ? processorRef.meterCents.load() : 0.0f;
    // Each tick closes a quarter of the remaining distance: from 0 toward 40 the needle shows 10,
    // 17.5, then about 23.1. Without a pitch the target is 0, so it glides back to the centre.
    smoothedCents += (target - smoothedCents) * smoothingPerTick;

    repaint();

    if (scaleBar != nullptr)
        scaleBar->repaint();
}
