#include "TestHelpers.h"

#include "editor/ArabicText.h"
#include "editor/LanguagePreference.h"
#include "editor/ZelkEditor.h"

#include <gtest/gtest.h>

namespace
{
    juce::String fromCodePoints (std::initializer_list<juce::juce_wchar> codePoints)
    {
        juce::String text;
        for (auto c : codePoints)
            text += c;
        return text;
    }

    juce::String codePointsOf (const juce::String& text)
    {
        juce::StringArray hex;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            hex.add (juce::String::toHexString (static_cast<int> (p.getAndAdvance())).toUpperCase());
        return hex.joinIntoString (" ");
    }

    template <typename ComponentType>
    ComponentType* findChild (juce::Component& parent, std::function<bool (ComponentType&)> matches)
    {
        for (auto* child : parent.getChildren())
            if (auto* typed = dynamic_cast<ComponentType*> (child))
                if (matches (*typed))
                    return typed;
        return nullptr;
    }

    juce::File artefactFolder()
    {
        return juce::File (VELMARO_TEST_ARTEFACTS);
    }

    // Each case's visual form is written left to right as the presentation forms a reader
    // expects: initial, medial, final or isolated by the neighbours that join.
    struct VisualCase { const char* logical; std::initializer_list<juce::juce_wchar> visual; };
    const VisualCase visualCases[] = {
        // ain initial, reh final, beh initial, yeh final
        { "عربي", { 0xfef2, 0xfe91, 0xfeae, 0xfecb } },
        { "سيكاه", { 0xfee9, 0xfe8e, 0xfedc, 0xfef4, 0xfeb3 } },
        // alef maksura isolated at the end; alef with hamza never joins forward
        { "أخرى", { 0xfeef, 0xfeae, 0xfea7, 0xfe83 } },
        { "نوا أثر", { 0xfeae, 0xfe9b, 0xfe83, 0x20, 0xfe8d, 0xfeee, 0xfee7 } },
        // lam with alef-hamza becomes one ligature, and leaves no filler behind
        { "راحة الأرواح", { 0xfea1, 0xfe8d, 0xfeed, 0xfead, 0xfef7, 0xfe8d, 0x20, 0xfe94, 0xfea3, 0xfe8d, 0xfead } },
        // the shadda follows its letter, so a left-to-right renderer places it over that letter
        { "نهاوند مرصّع", { 0xfeca, 0xfebb, 0x651, 0xfeae, 0xfee3, 0x20, 0xfeaa, 0xfee7, 0xfeed, 0xfe8e, 0xfeec, 0xfee7 } },
        // brackets are mirrored, the words run right to left
        { "حجاز يمني (قفلة راست)", { 0x28, 0xfe96, 0xfeb3, 0xfe8d, 0xfead, 0x20, 0xfe94, 0xfee0, 0xfed4, 0xfed7, 0x29, 0x20,
                                     0xfef2, 0xfee8, 0xfee4, 0xfef3, 0x20, 0xfeaf, 0xfe8e, 0xfea0, 0xfea3 } },
    };
}

TEST (ArabicText, VisualFormIsJoinedAndRightToLeft)
{
    for (const auto& c : visualCases)
    {
        SCOPED_TRACE (c.logical);
        EXPECT_EQ (codePointsOf (ArabicText::toVisual (juce::String::fromUTF8 (c.logical))),
                   codePointsOf (fromCodePoints (c.visual)));
    }
}

TEST (ArabicText, TextWithoutRightToLeftLettersIsUnchanged)
{
    for (const auto* text : { "Rast", "Hijaz Yemeni (Rast ending)", "C#", "1150", "English", "" })
        EXPECT_EQ (ArabicText::toVisual (text), juce::String (text));
}

TEST (ArabicText, ChosenTypefaceDrawsArabic)
{
    EXPECT_TRUE (ArabicText::hasArabicGlyphs ("DejaVu Sans"));
    EXPECT_FALSE (ArabicText::hasArabicGlyphs ("DejaVu Serif"));
    EXPECT_TRUE (ArabicText::hasArabicGlyphs ("DejaVu Sans Mono"));

    // A default without Arabic is replaced, one with Arabic is kept.
    EXPECT_EQ (ArabicText::typefaceWithArabicFor ("DejaVu Serif"), "DejaVu Sans");
    EXPECT_EQ (ArabicText::typefaceWithArabicFor ("DejaVu Sans Mono"), "DejaVu Sans Mono");
    EXPECT_TRUE (ArabicText::hasArabicGlyphs (ArabicText::typefaceName()));
}

class ArabicDisplay : public ::testing::Test
{
protected:
    ZelkEditor& openWindow (bool english)
    {
        setEnglishUi (english);
        editor = std::make_unique<ZelkEditor> (processor);
        return *editor;
    }

    // Paints the component alone and returns what it drew.
    static std::unique_ptr<testing_helpers::GlyphRecordingRenderer> paintAlone (juce::Component& component, juce::Image& image)
    {
        image = juce::Image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
        auto renderer = std::make_unique<testing_helpers::GlyphRecordingRenderer> (image);
        juce::Graphics g (*renderer);
        component.paintEntireComponent (g, false);
        return renderer;
    }

    static void expectArabicCapableTypeface (const testing_helpers::GlyphRecordingRenderer& drawn)
    {
        ASSERT_FALSE (drawn.glyphs.empty());
        for (const auto& glyph : drawn.glyphs)
            EXPECT_TRUE (ArabicText::hasArabicGlyphs (glyph.typeface->getName())) << glyph.typeface->getName();
    }

    static void writePng (const juce::Image& image, const juce::String& name)
    {
        artefactFolder().createDirectory();
        const auto file = artefactFolder().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    testing_helpers::ScopedUserSettings userSettings;
    ZelkProcessor processor;
    std::unique_ptr<ZelkEditor> editor;
};

TEST_F (ArabicDisplay, LanguageButtonDrawsJoinedArabic)
{
    auto& window = openWindow (true);
    auto* button = findChild<juce::TextButton> (window, [] (juce::TextButton& b) { return b.getButtonText() != "Low Latency"; });
    ASSERT_NE (button, nullptr);

    juce::Image image;
    const auto drawn = paintAlone (*button, image);

    EXPECT_EQ (drawn->glyphsDrawnIn (image.getBounds().toFloat()), drawn->glyphsOf (fromCodePoints ({ 0xfef2, 0xfe91, 0xfeae, 0xfecb })));
    expectArabicCapableTypeface (*drawn);
    writePng (image.rescaled (image.getWidth() * 4, image.getHeight() * 4), "language-button-english-ui.png");
}

TEST_F (ArabicDisplay, ChooserAndMenuDrawJoinedArabic)
{
    auto& window = openWindow (false);
    auto* box = findChild<juce::ComboBox> (window, [] (juce::ComboBox& b) { return b.getNumItems() == 56; });
    ASSERT_NE (box, nullptr);

    // The box's own text: the recognised Sikah.
    juce::Image boxImage;
    const auto boxDrawn = paintAlone (*box, boxImage);
    ASSERT_EQ (box->getSelectedId(), 43);
    EXPECT_EQ (boxDrawn->glyphsDrawnIn (boxImage.getBounds().toFloat()),
               boxDrawn->glyphsOf (fromCodePoints ({ 0xfee9, 0xfe8e, 0xfedc, 0xfef4, 0xfeb3 })));
    expectArabicCapableTypeface (*boxDrawn);

    // Every family title followed by its entries, drawn row by row as the pop-up menu draws
    // them (spaces draw no glyph).
    juce::StringArray rows;
    std::vector<bool> rowHasSubMenu;
    for (juce::PopupMenu::MenuItemIterator families (*box->getRootMenu()); families.next();)
    {
        rows.add (families.getItem().text);
        rowHasSubMenu.push_back (true);
        for (juce::PopupMenu::MenuItemIterator items (*families.getItem().subMenu); items.next();)
        {
            rows.add (items.getItem().text);
            rowHasSubMenu.push_back (false);
        }
    }
    ASSERT_EQ (rows.size(), 11 + 56);

    constexpr int rowWidth = 260, rowHeight = 24;
    juce::Image menuImage (juce::Image::ARGB, rowWidth, rowHeight * rows.size(), true);
    testing_helpers::GlyphRecordingRenderer menuDrawn (menuImage);
    {
        juce::Graphics g (menuDrawn);
        auto& lookAndFeel = box->getLookAndFeel();
        g.fillAll (box->findColour (juce::PopupMenu::backgroundColourId));
        for (int row = 0; row < rows.size(); ++row)
            lookAndFeel.drawPopupMenuItem (g, { 0, row * rowHeight, rowWidth, rowHeight }, false, true, false, false,
                                           rowHasSubMenu[static_cast<size_t> (row)], rows[row], {}, nullptr, nullptr);
    }

    for (int row = 0; row < rows.size(); ++row)
    {
        SCOPED_TRACE (row);
        const juce::Rectangle<float> rowArea (0.0f, static_cast<float> (row * rowHeight), rowWidth, rowHeight);
        EXPECT_EQ (menuDrawn.glyphsDrawnIn (rowArea), menuDrawn.glyphsOf (rows[row].removeCharacters (" ")));
    }

    // Against hand-written forms: the first family, a name with a shadda, and a word ending
    // in a letter that cannot join back.
    EXPECT_EQ (rows[0], fromCodePoints ({ 0xfe96, 0xfeb3, 0xfe8d, 0xfead }));
    EXPECT_TRUE (rows.contains (fromCodePoints ({ 0xfeae, 0xfef4, 0x651, 0xfea4, 0xfee3, 0x20, 0xfef2, 0xfe97, 0xfe8e, 0xfef4, 0xfe91 })));
    EXPECT_TRUE (rows.contains (fromCodePoints ({ 0xfef1, 0xfeaa, 0xfee0, 0xfe91, 0x20, 0xfee9, 0xfe8e, 0xfedc, 0xfef4, 0xfeb3 })));
    expectArabicCapableTypeface (menuDrawn);

    writePng (boxImage.rescaled (boxImage.getWidth() * 3, boxImage.getHeight() * 3), "maqam-box-arabic.png");
    writePng (menuImage.rescaled (rowWidth * 2, menuImage.getHeight() * 2), "maqam-menu-arabic.png");
}

TEST_F (ArabicDisplay, WindowImagesInBothLanguages)
{
    for (const bool english : { false, true })
    {
        auto& window = openWindow (english);
        const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 760);
        writePng (image, english ? "window-english.png" : "window-arabic.png");
    }
}
