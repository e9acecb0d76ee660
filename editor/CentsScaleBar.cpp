/*
 * Draws a two-row strip of toggle cells, one column per grid step, and flips a cell's parameter
 * when it is clicked. The on/off states live only in the parameter tree: a click writes there and
 * requests a repaint, and painting reads every flag back, so no copy here can go stale. Painting
 * and hit testing each work out the layout from the current size with the same constants, so a
 * change to one has to be made in the other.
 */
#include "CentsScaleBar.h"

#include "Palette.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../engine/Parameters.h"
#include "../engine/QuarterToneGrid.h"

namespace
{
    using QuarterToneGrid::centsPerStep;
    constexpr int gridSteps = QuarterToneGrid::steps;

    constexpr int labelColumnWidth = 48;
    constexpr int labelWidth = 43;
    constexpr int headerHeight = 13;
    constexpr int headerTextHeight = 12;
    constexpr int rowGap = 5;
    constexpr float cellInset = 1.0f;
    constexpr float cellCornerSize = 3.0f;

    constexpr float rowLabelFontHeight = 10.5f;
    constexpr float headerFontHeight = 9.0f;
    constexpr float noteNameFontHeight = 10.0f;

    // The second modulo is needed because C++ remainders keep the sign: -1 % 12 is -1, which
    // becomes 11, a valid index into the twelve note names.
    int pitchClass (int note)
    {
        return ((note % 12) + 12) % 12;
    }
}

// Only the address of the state is kept, so it must outlive this component. The root callback must
// not be empty, since each paint calls it.
CentsScaleBar::CentsScaleBar (juce::AudioProcessorValueTreeState& state, std::function<int()> rootIndexSource)
    : apvts (&state), rootIndex (std::move (rootIndexSource))
{
}

CentsScaleBar::~CentsScaleBar() = default;

void CentsScaleBar::mouseDown (const juce::MouseEvent& event)
{
    const int x = event.x;
    const int y = event.y;

    // Clicks on the row labels change nothing.
    if (x < labelColumnWidth)
        return;

    const auto columnWidth = static_cast<float> (getWidth() - labelColumnWidth) / static_cast<float> (gridSteps);
    // At a height of 98 each row gets (98 - 13 - 5) / 2 = 40 pixels: bypass cells start at 13,
    // scale cells at 58, and clicks switch rows at 53.
    const auto rowHeight = static_cast<float> (getHeight() - headerHeight - rowGap) / 2.0f;

    // With 24 steps and a width of 648, columns are 25 pixels wide, so x = 100 gives 52 / 25,
    // column 2. The clamp keeps the index valid at the right edge.
    const auto column = juce::jlimit (0, gridSteps - 1, static_cast<int> (static_cast<float> (x - labelColumnWidth) / columnWidth));

    // The header counts with the bypass row, the gap beneath it with the scale row.
    const bool bypassRow = static_cast<float> (y) < rowHeight + static_cast<float> (headerHeight);

    // An unknown parameter ID yields null and the click is ignored.
    if (auto* flag = apvts->getParameter (bypassRow ? ParamIds::degreeBypass (column) : ParamIds::degreeOn (column)))
        flag->setValueNotifyingHost (QuarterToneGrid::flagValue (! QuarterToneGrid::isOn (flag->getValue())));

    repaint();
}

void CentsScaleBar::paint (juce::Graphics& g)
{
    const auto columnWidth = static_cast<float> (getWidth() - labelColumnWidth) / static_cast<float> (gridSteps);
    const auto rowHeight = static_cast<float> (getHeight() - headerHeight - rowGap) / 2.0f;
    const auto scaleRowTop = rowHeight + static_cast<float> (headerHeight + rowGap);
    const int root = rootIndex();

    g.setColour (Palette::stripLabelColour);
    g.setFont (rowLabelFontHeight);
    g.drawText ("Bypass", 0, headerHeight, labelWidth, static_cast<int> (rowHeight), juce::Justification::centredRight, true);
    g.drawText ("Scale", 0, static_cast<int> (scaleRowTop), labelWidth, static_cast<int> (rowHeight), juce::Justification::centredRight, true);

    for (int step = 0; step < gridSteps; ++step)
    {
        const auto x0 = static_cast<float> (labelColumnWidth) + static_cast<float> (step) * columnWidth;
        // Both parameters must exist for every step, because the returned pointers are
        // dereferenced directly.
        const bool bypassOn = QuarterToneGrid::isOn (apvts->getRawParameterValue (ParamIds::degreeBypass (step))->load());
        const bool scaleOn = QuarterToneGrid::isOn (apvts->getRawParameterValue (ParamIds::degreeOn (step))->load());

        g.setColour (Palette::stripHeaderColour);
        g.setFont (headerFontHeight);
        g.drawText (juce::String (step * centsPerStep), static_cast<int> (x0), 0, static_cast<int> (columnWidth), headerTextHeight,
                    juce::Justification::centred, true);

        const juce::Rectangle<float> bypassCell { x0 + cellInset, static_cast<float> (headerHeight), columnWidth - 2.0f * cellInset, rowHeight - 1.0f };
        const juce::Rectangle<float> scaleCell { x0 + cellInset, scaleRowTop, columnWidth - 2.0f * cellInset, rowHeight - 1.0f };

        g.setColour (bypassOn ? Palette::bypassOnColour : Palette::cellOffColour);
        g.fillRoundedRectangle (bypassCell, cellCornerSize);
        g.setColour (scaleOn ? Palette::litBlueColour : Palette::cellOffColour);
        g.fillRoundedRectangle (scaleCell, cellCornerSize);

        // Whole semitones carry the note name; the quarter tones between them stay blank.
        if (step % 2 == 0)
        {
            // Two steps make a semitone: with root 9 (A), step 14 gives 9 + 7 = 16, which wraps to
            // 4, E.
            const auto noteName = juce::String (noteNames[static_cast<size_t> (pitchClass (root + step / 2))]);
            g.setFont (noteNameFontHeight);
            g.setColour (bypassOn ? Palette::bypassOnNameColour : Palette::offNameColour);
            g.drawText (noteName, bypassCell.toNearestInt(), juce::Justification::centred, true);
            g.setColour (scaleOn ? Palette::scaleOnNameColour : Palette::offNameColour);
            g.drawText (noteName, scaleCell.toNearestInt(), juce::Justification::centred, true);
        }
    }
}
