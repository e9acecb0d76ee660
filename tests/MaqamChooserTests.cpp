/*
 * Drives real editor windows over one processor and checks the maqam chooser from both ends: what
 * its menu shows, and what a choice writes to the parameters. The fixture owns the processor and
 * the windows; a test opens a window, acts on its combo box or language button, then reads the 24
 * in-scale and 24 bypass flags back or looks at a log of host writes. A menu id is the catalogue
 * index plus one, so index 42 has id 43 and id 0 means nothing is selected. The interface language
 * is shared state outside the windows, and a window reads it when it is built.
 */
#include "TestHelpers.h"

#include "catalogue/MaqamCatalogue.h"
#include "editor/ArabicText.h"
#include "editor/LanguagePreference.h"
#include "editor/ZelkEditor.h"

#include <gtest/gtest.h>

// The tests reach the editor's controls and handler through this struct, so a renamed member is
// followed up here alone. The controls come back by reference: they are the live widgets of an
// open window and are gone once that window is closed.
struct MaqamChooserTestAccess
{
    static juce::ComboBox& maqamBox (ZelkEditor& editor) { return editor.maqamBox; }
    static juce::TextButton& languageButton (ZelkEditor& editor) { return editor.languageButton; }
    // Runs the handler directly, without a change of selection to trigger it. The last test needs
    // this, because it clears the box silently first.
    static void onMaqamChosen (ZelkEditor& editor) { editor.onMaqamChosen(); }
};

namespace
{
    using Access = MaqamChooserTestAccess;
    constexpr int steps = 24;

    // The text the chooser holds for a catalogue text: Arabic in its drawn form, English as it is.
    juce::String shown (const char* utf8)
    {
        // fromUTF8 is required: a juce::String built straight from a char pointer expects plain
        // ASCII.
        return ArabicText::toVisual (juce::String::fromUTF8 (utf8));
    }

    class MaqamChooser : public ::testing::Test
    {
    protected:
        ZelkEditor& openWindow()
        {
            // Windows are held by pointer, so a reference returned earlier stays valid when a
            // later call makes the vector grow. Several windows can be open on the same processor.
            editors.push_back (std::make_unique<ZelkEditor> (processor));
            return *editors.back();
        }

        // Element i is step i, and a value above 0.5 counts as on.
        std::vector<bool> inScaleFlags()
        {
            std::vector<bool> flags;
            for (int i = 0; i < steps; ++i)
                flags.push_back (testing_helpers::getParameter (processor, ParamIds::degreeOn (i)) > 0.5f);
            return flags;
        }

        std::vector<bool> bypassFlags()
        {
            std::vector<bool> flags;
            for (int i = 0; i < steps; ++i)
                flags.push_back (testing_helpers::getParameter (processor, ParamIds::degreeBypass (i)) > 0.5f);
            return flags;
        }

        // Builds the full 24 flags from the steps that are on, ready to compare with
        // inScaleFlags(). The numbers must lie in 0 to 23, since the index is not checked.
        static std::vector<bool> flagsAt (std::initializer_list<int> onSteps)
        {
            std::vector<bool> flags (steps, false);
            for (auto step : onSteps)
                flags[static_cast<size_t> (step)] = true;
            return flags;
        }

        // Declaration order matters: the settings exist before the processor and the windows are
        // built, and the windows, declared last, are destroyed before the processor they refer to.
        testing_helpers::ScopedUserSettings userSettings;
        ZelkProcessor processor;
        std::vector<std::unique_ptr<ZelkEditor>> editors;
    };

    // A block of neighbouring catalogue entries that share a submenu. The runs follow one another
    // without a gap from 0 to 55, so together they cover the 56 entries once.
    struct FamilyRun
    {
        const char* english;
        const char* arabic;
        // Both ends are inclusive: Hijaz, 19 to 28, is ten entries with menu ids 20 to 29.
        int first, last;
    };
    // clang-format off
    const FamilyRun familyRuns[] = {
        { "Rast",       "راست",   0,  8 },
        { "Bayati",     "بياتي",  9,  16 },
        { "Saba",       "صبا",    17, 18 },
        { "Hijaz",      "حجاز",   19, 28 },
        { "Kurd",       "كرد",    29, 30 },
        { "Nahawand",   "نهاوند", 31, 34 },
        { "Nawa Athar", "نوا أثر", 35, 37 },
        { "Ajam",       "عجم",    38, 41 },
        { "Sikah",      "سيكاه",  42, 50 },
        { "Yemeni",     "يمني",   51, 54 },
        { "Other",      "أخرى",   55, 55 },
    };
    // clang-format on
}

TEST_F (MaqamChooser, MenuHoldsOneSubmenuPerFamilyRunInTheInterfaceLanguage)
{
    for (const bool english : { false, true })
    {
        SCOPED_TRACE (english ? "English" : "Arabic");
        // Has to come before the window opens, since an open window is not relabelled when the
        // preference changes elsewhere.
        setEnglishUi (english);
        auto& editor = openWindow();

        // The iterator does not descend into submenus, so it yields the families alone; the
        // entries are walked by a second iterator below.
        juce::PopupMenu::MenuItemIterator families (*Access::maqamBox (editor).getRootMenu());
        for (const auto& run : familyRuns)
        {
            // The iterator starts before the first item, so next() must succeed before getItem()
            // may be used. That is why this is an ASSERT.
            ASSERT_TRUE (families.next());
            const auto& family = families.getItem();
            EXPECT_EQ (family.text, english ? juce::String (run.english) : shown (run.arabic));
            ASSERT_NE (family.subMenu, nullptr);
            EXPECT_TRUE (family.isEnabled);

            juce::PopupMenu::MenuItemIterator items (*family.subMenu);
            for (int i = run.first; i <= run.last; ++i)
            {
                ASSERT_TRUE (items.next());
                const auto& entry = maqamCatalogue[static_cast<size_t> (i)];
                EXPECT_EQ (items.getItem().itemID, i + 1);
                EXPECT_EQ (items.getItem().text, english ? juce::String (entry.englishName) : shown (entry.arabicName));
                EXPECT_TRUE (items.getItem().isEnabled);
                // Not even the selected entry, id 43 by default, carries a tick in the stored
                // menu.
                EXPECT_FALSE (items.getItem().isTicked);
            }
            // Running dry here proves the submenu ends with its run: Saba holds ids 18 and 19 and
            // nothing more.
            EXPECT_FALSE (items.next());
        }
        EXPECT_FALSE (families.next());
        // The box counts the entries inside the submenus, not the 11 families.
        EXPECT_EQ (Access::maqamBox (editor).getNumItems(), 56);

        // The button names the language a click switches to.
        EXPECT_EQ (Access::languageButton (editor).getButtonText(), english ? shown ("عربي") : juce::String ("English"));
    }
}

TEST_F (MaqamChooser, ChoosingChromaticWritesMaqamThenEveryInScaleFlagWithoutGestures)
{
    auto& editor = openWindow();
    // Created after the window, so the log holds what the choice writes and nothing from opening.
    const testing_helpers::HostParameterLog host (processor);

    // The synchronous notification runs the handler before this call returns, so the writes can be
    // checked at once.
    Access::maqamBox (editor).setSelectedId (56, juce::sendNotificationSync);

    // One write for the maqam and 24 for the flags, including flags that already had the right
    // value. The ASSERT also protects the indexing below.
    ASSERT_EQ (host.writes.size(), 25u);
    EXPECT_EQ (host.writes[0].first, "maqam");
    // The log holds normalised values: index 55 in the range 0 to 55 is 1.0.
    EXPECT_EQ (host.writes[0].second, 1.0f);
    for (int i = 0; i < steps; ++i)
    {
        EXPECT_EQ (host.writes[static_cast<size_t> (i + 1)].first, ParamIds::degreeOn (i));
        EXPECT_EQ (host.writes[static_cast<size_t> (i + 1)].second, i % 2 == 0 ? 1.0f : 0.0f) << i;
    }
    EXPECT_EQ (host.gestures, 0);
    EXPECT_EQ (testing_helpers::getParameter (processor, "maqam"), 55.0f);
    EXPECT_EQ (inScaleFlags(), flagsAt ({ 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22 }));
}

TEST_F (MaqamChooser, ChoosingOverridesHandToggledStepsAndLeavesBypassFlags)
{
    auto& editor = openWindow();
    auto& box = Access::maqamBox (editor);
    ASSERT_EQ (box.getSelectedId(), 43);

    // Hand edits: two extra steps, one step removed, two bypassed.
    for (const auto* id : { "s0", "s1", "b3", "b23" })
        testing_helpers::setParameter (processor, id, 1.0f);
    // By default step 2 is on while steps 0 and 1 are off, so the edits change the scale in both
    // directions.
    testing_helpers::setParameter (processor, "s2", 0.0f);
    const auto handEdited = inScaleFlags();
    const auto bypassed = bypassFlags();

    // Re-selecting the shown entry is no change and applies nothing.
    box.setSelectedId (43, juce::sendNotificationSync);
    EXPECT_EQ (inScaleFlags(), handEdited);

    box.setSelectedId (20, juce::sendNotificationSync); // Hijaz
    // Step 1, set by hand, is off and step 2, cleared by hand, is on again: a choice replaces all
    // the flags and does not merge with them.
    EXPECT_EQ (inScaleFlags(), flagsAt ({ 0, 2, 8, 10, 14, 16, 17, 20 }));
    EXPECT_EQ (bypassFlags(), bypassed);
    EXPECT_EQ (testing_helpers::getParameter (processor, "maqam"), 19.0f);

    // Back to Sikah: applied anew, over the hand edits.
    box.setSelectedId (43, juce::sendNotificationSync);
    EXPECT_EQ (inScaleFlags(), flagsAt ({ 2, 6, 10, 13, 16, 20, 23 }));
    EXPECT_EQ (bypassFlags(), bypassed);
}

TEST_F (MaqamChooser, NewWindowRecognisesTheMaqamFromTheFlagsWithoutWriting)
{
    const std::vector<int> nayruzSteps { 0, 4, 7, 10, 14, 17, 20 };
    const std::vector<int> defaultStepsWithRoot { 0, 2, 6, 10, 13, 16, 20, 23 };

    // The rows fix the order of recognition. The entry that maqam names wins if its steps equal
    // the flags; otherwise the first matching entry is shown; if none matches, the named one is.
    // With nayruzSteps, maqam 4 shows id 5, while maqam 0, which does not match, shows id 4.
    struct Case
    {
        const char* what;
        float maqam;
        std::vector<int> steps;
        int shownId;
    };
    // clang-format off
    const Case cases[] = {
        { "default state shows Sikah",                    42.0f, { 2, 6, 10, 13, 16, 20, 23 }, 43 },
        { "shared steps: maqam names Rast Yakah",         4.0f,  nayruzSteps,                  5 },
        { "shared steps: first entry is Rast Nayruz",     0.0f,  nayruzSteps,                  4 },
        { "shared steps: Rast Nayruz named",              3.0f,  nayruzSteps,                  4 },
        { "shared steps far apart: Shadd Araban named",   27.0f, { 0, 2, 8, 10, 14, 16, 22 },  28 },
        { "no entry matches: the maqam named is shown",   17.0f, defaultStepsWithRoot,         18 },
        { "no entry matches, last choice",                55.0f, { 1 },                        56 },
        { "no flags at all",                              9.0f,  {},                           10 },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        testing_helpers::setParameter (processor, "maqam", c.maqam);
        for (int i = 0; i < steps; ++i)
            testing_helpers::setParameter (processor, ParamIds::degreeOn (i), 0.0f);
        for (auto step : c.steps)
            testing_helpers::setParameter (processor, ParamIds::degreeOn (step), 1.0f);

        // Starts after the case's own parameter writes, so an empty log speaks for the window
        // alone.
        const testing_helpers::HostParameterLog host (processor);
        auto& editor = openWindow();

        EXPECT_EQ (Access::maqamBox (editor).getSelectedId(), c.shownId);
        EXPECT_TRUE (host.writes.empty());
        // Recognition is tested on opening, so the next case needs a newly built window.
        editors.clear();
    }
}

TEST_F (MaqamChooser, LanguageSwitchKeepsTheShownEntryAndWritesNothing)
{
    auto& editor = openWindow();
    auto& box = Access::maqamBox (editor);
    auto& button = Access::languageButton (editor);
    box.setSelectedId (44, juce::sendNotificationSync); // Sikah Huzam
    ASSERT_EQ (box.getText(), shown ("سيكاه هزام"));

    // Flags that would be recognised as another entry: a switch must not look at them.
    testing_helpers::setParameter (processor, "s0", 1.0f);
    const testing_helpers::HostParameterLog host (processor);

    // Calls the button's callback directly, which needs no mouse event or message loop.
    button.onClick();
    EXPECT_TRUE (isEnglishUi());
    EXPECT_EQ (box.getSelectedId(), 44);
    EXPECT_EQ (box.getText(), "Sikah Huzam");
    EXPECT_EQ (button.getButtonText(), shown ("عربي"));

    button.onClick();
    EXPECT_FALSE (isEnglishUi());
    EXPECT_EQ (box.getSelectedId(), 44);
    EXPECT_EQ (box.getText(), shown ("سيكاه هزام"));
    EXPECT_EQ (button.getButtonText(), "English");

    EXPECT_TRUE (host.writes.empty());
    EXPECT_EQ (host.gestures, 0);
}

TEST_F (MaqamChooser, WindowsShareThePreferenceButRelabelOnlyOnTheirOwnClick)
{
    auto& first = openWindow();
    auto& second = openWindow();

    Access::languageButton (first).onClick();
    EXPECT_EQ (Access::maqamBox (first).getText(), "Sikah");
    EXPECT_EQ (Access::maqamBox (second).getText(), shown ("سيكاه"));
    EXPECT_EQ (Access::languageButton (second).getButtonText(), "English");

    // Opened while the preference is English, so it starts in English although the second window
    // still shows Arabic.
    auto& third = openWindow();
    EXPECT_EQ (Access::maqamBox (third).getText(), "Sikah");

    // The second window's click toggles the shared choice back to the Arabic it already shows.
    Access::languageButton (second).onClick();
    EXPECT_FALSE (isEnglishUi());
    EXPECT_EQ (Access::maqamBox (second).getText(), shown ("سيكاه"));
}

TEST_F (MaqamChooser, NothingSelectedAppliesNothing)
{
    auto& editor = openWindow();
    // Clears the box without running the handler. Id 0 would become catalogue index -1, so the
    // direct call below must end before it writes.
    Access::maqamBox (editor).setSelectedId (0, juce::dontSendNotification);
    const testing_helpers::HostParameterLog host (processor);

    Access::onMaqamChosen (editor);

    EXPECT_TRUE (host.writes.empty());
}
