/*
 * Keeps three things in step: the maqam box, the maqam parameter and the 24 quarter-tone flags. A
 * choice travels from the box to the parameter and then, as a step set, to the flags;
 * findCurrentMaqamIndex goes the other way, from the flags back to a catalogue entry. Box ids are
 * the catalogue index plus one throughout. A change of language rebuilds the menu but writes no
 * parameter.
 */
#include "ZelkEditor.h"

#include "ArabicText.h"
#include "LanguagePreference.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../engine/Parameters.h"
#include "../engine/QuarterToneGrid.h"

#include <array>
#include <cmath>

namespace
{
    using QuarterToneGrid::centsPerStep;
    constexpr int gridSteps = QuarterToneGrid::steps;

    using StepSet = std::array<bool, gridSteps>;

    const char* const englishButtonText = "English";
    const char* const arabicButtonText = "\xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"; // "Arabic", in Arabic

    int catalogueSize()
    {
        return static_cast<int> (maqamCatalogue.size());
    }

    const MaqamEntry& entryAt (int index)
    {
        return maqamCatalogue[static_cast<size_t> (index)];
    }

    // JUCE 7 needs Arabic in visual order with its joining forms; English passes unchanged.
    juce::String displayText (const char* utf8)
    {
        return ArabicText::toVisual (juce::String::fromUTF8 (utf8));
    }

    juce::String familyName (const MaqamEntry& entry, bool english)
    {
        return displayText (english ? entry.englishFamily : entry.arabicFamily);
    }

    juce::String maqamName (const MaqamEntry& entry, bool english)
    {
        return displayText (english ? entry.englishName : entry.arabicName);
    }

    // Any result outside 0..23 is ignored by the callers; catalogue degrees never give one.
    int stepOfDegree (double cents)
    {
        // With 50-cent steps, 350 cents gives step 7, while 1200 gives 24, which wraps to 0, so an
        // octave shares the tonic's flag. A negative value keeps its sign through %, which is why
        // stepSetOf checks both ends before indexing.
        return static_cast<int> (std::llround (cents / centsPerStep) % gridSteps);
    }

    StepSet stepSetOf (const MaqamEntry& entry)
    {
        StepSet steps {};
        for (auto cents : entry.degreeCents)
        {
            const auto step = stepOfDegree (cents);
            if (step >= 0 && step < gridSteps)
                steps[static_cast<size_t> (step)] = true;
        }
        return steps;
    }
}

void ZelkEditor::fillMaqamBox()
{
    const bool english = isEnglishUi();

    maqamBox.clear (juce::dontSendNotification);

    juce::PopupMenu pendingFamily;
    juce::String currentFamily;

    // Adds a family once all its members are collected. addSubMenu takes the menu by value, so the
    // pending one can be cleared and reused.
    auto flushFamilySubmenu = [&]
    {
        if (pendingFamily.getNumItems() > 0)
            maqamBox.getRootMenu()->addSubMenu (currentFamily, pendingFamily, true);

        pendingFamily.clear();
    };

    for (int i = 0; i < catalogueSize(); ++i)
    {
        const auto& entry = entryAt (i);
        const auto family = familyName (entry, english);

        // Compares neighbours only: entries of one family must stand together in the catalogue, or
        // the family gets two submenus.
        if (family != currentFamily)
        {
            flushFamilySubmenu();
            currentFamily = family;
        }

        // A ComboBox uses id 0 for "nothing selected", so entry 0 gets id 1.
        pendingFamily.addItem (i + 1, maqamName (entry, english), true, false);
    }

    // The last family has no successor to trigger its flush.
    flushFamilySubmenu();
}

void ZelkEditor::onMaqamChosen()
{
    const int index = maqamBox.getSelectedId() - 1;

    // With nothing selected there is no entry to apply, and no maqam to name.
    if (index < 0 || index >= catalogueSize())
        return;

    if (auto* maqam = processorRef.apvts.getParameter (ParamIds::maqam))
        maqam->setValueNotifyingHost (maqam->convertTo0to1 (static_cast<float> (index)));

    applyMaqamDegrees (index);
}

void ZelkEditor::applyMaqamDegrees (int catalogueIndex)
{
    if (catalogueIndex < 0 || catalogueIndex >= catalogueSize())
        return;

    const auto steps = stepSetOf (entryAt (catalogueIndex));

    // One write per flag and no gesture: hosts record 24 single changes.
    for (int i = 0; i < gridSteps; ++i)
        if (auto* flag = processorRef.apvts.getParameter (ParamIds::degreeOn (i)))
            flag->setValueNotifyingHost (QuarterToneGrid::flagValue (steps[static_cast<size_t> (i)]));

    if (scaleBar != nullptr)
        scaleBar->repaint();

    repaint();
}

// Flags decide, and the maqam parameter breaks ties: if entries 3 and 7 share a step set and the
// parameter holds 7, the result is 7, not the first match. Flags that fit no entry also fall back
// to the parameter.
int ZelkEditor::findCurrentMaqamIndex() const
{
    StepSet currentFlags {};
    for (int i = 0; i < gridSteps; ++i)
        currentFlags[static_cast<size_t> (i)] = QuarterToneGrid::isOn (processorRef.apvts.getRawParameterValue (ParamIds::degreeOn (i))->load());

    auto entryMatchesFlags = [&currentFlags] (int index)
    {
        return stepSetOf (entryAt (index)) == currentFlags;
    };

    const auto rawMaqam = processorRef.apvts.getRawParameterValue (ParamIds::maqam)->load();
    const int namedIndex = juce::jlimit (0, catalogueSize() - 1, static_cast<int> (rawMaqam));

    // Entries that share a step set are told apart by the maqam last chosen.
    if (entryMatchesFlags (namedIndex))
        return namedIndex;

    for (int i = 0; i < catalogueSize(); ++i)
        if (entryMatchesFlags (i))
            return i;

    return namedIndex;
}

void ZelkEditor::applyLanguage()
{
    const bool english = isEnglishUi();

    languageButton.setButtonText (english ? displayText (arabicButtonText) : juce::String (englishButtonText));

    // Read before fillMaqamBox, which clears the selection. The id still fits afterwards, because
    // ids follow the catalogue order and not the language.
    const int shownId = maqamBox.getSelectedId();
    fillMaqamBox();
    maqamBox.setSelectedId (shownId > 0 ? shownId : findCurrentMaqamIndex() + 1, juce::dontSendNotification);
}
