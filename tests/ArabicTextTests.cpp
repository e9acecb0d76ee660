#include "TestHelpers.h"

#include "catalogue/MaqamCatalogue.h"
#include "editor/ArabicText.h"
#include "editor/LanguagePreference.h"
#include "editor/ZelkEditor.h"

#include <fribidi.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
    juce::String fromCodePoints (std::initializer_list<juce::juce_wchar> codePoints)
    {
        juce::String text;
        for (auto c : codePoints)
            text += c;
        return text;
    }

    // Makes strings comparable by number, so a failure lists the exact forms: "C#" becomes "43
    // 23". getAndAdvance moves the pointer itself, which is why the loop has no increment.
    juce::String codePointsOf (const juce::String& text)
    {
        juce::StringArray hex;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            hex.add (juce::String::toHexString (static_cast<int> (p.getAndAdvance())).toUpperCase());
        return hex.joinIntoString (" ");
    }

    // Looks at direct children only and returns the first match in child order, or null, so
    // callers assert on the result before using it. Callers must name ComponentType, as it can't
    // be deduced from a lambda.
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

    // Arabic combining marks: tanwin, short vowels, shadda, sukun and the rest of the block's
    // marks, and the superscript alef.
    bool isArabicMark (juce::juce_wchar c)
    {
        // The superscript alef is tested apart from the run because the Arabic-Indic digits, 0x660
        // to 0x669, lie in between and must not count as marks.
        return (c >= 0x64b && c <= 0x65f) || c == 0x670;
    }

    juce::String withoutMarks (const juce::String& text)
    {
        juce::String letters;
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); ! isArabicMark (c))
                letters += c;
        return letters;
    }

    using testing_helpers::glyphNumberOf;

    // The visual form of a logical text, as a reader must see it: right-to-left runs in their
    // order on screen, Arabic letters in their joining presentation forms and lam-alef
    // ligatures, each mark after its letter. Worked out by GNU FriBidi, apart from the product.
    juce::String visualFormOf (const juce::String& logicalText)
    {
        std::vector<FriBidiChar> logical;
        for (auto p = logicalText.getCharPointer(); ! p.isEmpty();)
            logical.push_back (static_cast<FriBidiChar> (p.getAndAdvance()));

        std::vector<FriBidiChar> visual (logical.size());
        FriBidiParType baseDirection = FRIBIDI_PAR_ON;
        if (fribidi_log2vis (logical.data(), static_cast<FriBidiStrIndex> (logical.size()), &baseDirection, visual.data(),
                             nullptr, nullptr, nullptr)
            == 0)
            return {};

        juce::String result;
        for (auto c : visual)
            if (c != FRIBIDI_CHAR_FILL) // where a ligature's second letter was
                result += static_cast<juce::juce_wchar> (c);
        return result;
    }

    // A shaping engine draws a letter that joins neither way as the letter's own glyph, which
    // need not be the font's glyph for its isolated presentation form: drawn glyphs are named
    // by that form, so that they compare with the visual form's characters.
    int asPresentationForm (const testing_helpers::DrawnGlyph& glyph)
    {
        for (juce::juce_wchar letter = 0x621; letter <= 0x64a; ++letter)
            if (glyphNumberOf (*glyph.typeface, letter) == glyph.glyph)
                return glyphNumberOf (*glyph.typeface, visualFormOf (juce::String::charToString (letter))[0]);
        return glyph.glyph;
    }

    bool isMarkGlyph (juce::Typeface& typeface, int glyph)
    {
        // Works from characters to glyphs: each of the 22 marks is looked up in the typeface and
        // compared with the given number. The loop spans the whole range and lets isArabicMark
        // skip what lies between.
        for (juce::juce_wchar c = 0x64b; c <= 0x670; ++c)
            if (isArabicMark (c) && glyphNumberOf (typeface, c) == glyph)
                return true;
        return false;
    }

    bool containsArabicMark (const char* utf8)
    {
        // juce::String's plain constructor expects ASCII from a char pointer, so the UTF-8 has to
        // be converted explicitly.
        const auto text = juce::String::fromUTF8 (utf8);
        return withoutMarks (text) != text;
    }

    // The columns where a drawing's glyphs left ink: where it differs clearly from the same
    // drawing without glyphs.
    juce::Range<int> inkColumns (const juce::Image& drawn, const juce::Image& withoutGlyphs)
    {
        // Out of 255 per channel, so faint antialiased edges don't widen the range: a red value
        // going from 30 to 94 is ignored, one going from 30 to 95 counts.
        constexpr int inkThreshold = 64;
        // The limits start crossed, so the first inked pixel sets both. If there is none, last
        // stays below first and the result is an empty range.
        int first = drawn.getWidth(), last = -1;

        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto a = drawn.getPixelAt (x, y), b = withoutGlyphs.getPixelAt (x, y);
                const auto difference = juce::jmax (std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                                    std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
                if (difference > inkThreshold)
                {
                    first = juce::jmin (first, x);
                    last = juce::jmax (last, x);
                }
            }

        // The end of a Range is exclusive: ink in columns 3 to 7 gives 3 to 8.
        return last < first ? juce::Range<int>() : juce::Range<int> (first, last + 1);
    }

    // The separate contours of a glyph outline, each flagged when it is a hole: wound against
    // the glyph's largest contour.
    struct Contour
    {
        juce::Path path;
        bool hole;
    };

    std::vector<Contour> contoursOf (const juce::Path& outline)
    {
        std::vector<Contour> contours;
        for (juce::Path::Iterator i (outline); i.next();)
        {
            if (i.elementType == juce::Path::Iterator::startNewSubPath)
                contours.push_back ({ {}, false });
            auto& path = contours.back().path;
            switch (i.elementType)
            {
                case juce::Path::Iterator::startNewSubPath: path.startNewSubPath (i.x1, i.y1); break;
                case juce::Path::Iterator::lineTo: path.lineTo (i.x1, i.y1); break;
                case juce::Path::Iterator::quadraticTo: path.quadraticTo (i.x1, i.y1, i.x2, i.y2); break;
                case juce::Path::Iterator::cubicTo: path.cubicTo (i.x1, i.y1, i.x2, i.y2, i.x3, i.y3); break;
                case juce::Path::Iterator::closePath: path.closeSubPath(); break;
            }
        }

        const auto signedArea = [] (const juce::Path& path)
        {
            double area = 0.0;
            for (juce::PathFlatteningIterator i (path, {}, 0.0005f); i.next();)
                area += static_cast<double> (i.x1) * i.y2 - static_cast<double> (i.x2) * i.y1;
            return area / 2.0;
        };
        std::vector<double> areas;
        double largest = 0.0;
        for (const auto& contour : contours)
        {
            areas.push_back (signedArea (contour.path));
            if (std::abs (areas.back()) > std::abs (largest))
                largest = areas.back();
        }
        for (size_t i = 0; i < contours.size(); ++i)
            contours[i].hole = (areas[i] < 0.0) != (largest < 0.0);
        return contours;
    }

    // How much of each pixel the path covers, 0 to 1, row by row.
    std::vector<float> coverOf (const juce::Path& path, const juce::AffineTransform& placement, int width, int height)
    {
        juce::Image mask (juce::Image::SingleChannel, width, height, true);
        {
            juce::Graphics g (mask);
            g.setColour (juce::Colours::white);
            g.fillPath (path, placement);
        }
        std::vector<float> cover;
        const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                cover.push_back (pixels.getPixelColour (x, y).getFloatAlpha());
        return cover;
    }

    // How far each pixel of a drawing differs from the same drawing without glyphs, 0 to 1.
    std::vector<float> inkOf (const juce::Image& drawn, const juce::Image& withoutGlyphs)
    {
        std::vector<float> ink;
        const juce::Image::BitmapData a (drawn, juce::Image::BitmapData::readOnly), b (withoutGlyphs, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < drawn.getHeight(); ++y)
            for (int x = 0; x < drawn.getWidth(); ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                const auto difference = juce::jmax (std::abs (p.getAlpha() - q.getAlpha()), std::abs (p.getRed() - q.getRed()),
                                                    std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()));
                ink.push_back (static_cast<float> (difference) / 255.0f);
            }
        return ink;
    }

    // Each case's visual form is written left to right as the presentation forms a reader
    // expects: initial, medial, final or isolated by the neighbours that join.
    struct VisualCase
    {
        const char* logical;
        // An initializer_list doesn't own its elements. They live as long as the table below; a
        // VisualCase copied out of a temporary would refer to elements that are gone.
        std::initializer_list<juce::juce_wchar> visual;
    };
    // In the first case reh joins only to the letter before it, so beh after it starts a new
    // joined group and takes its initial form. Reversed for drawing, the four letters become fef2
    // (yeh), fe91 (beh), feae (reh), fecb (ain).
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
        { "حجاز يمني (قفلة راست)", { 0x28, 0xfe96, 0xfeb3, 0xfe8d, 0xfead, 0x20, 0xfe94, 0xfee0, 0xfed4, 0xfed7, 0x29, 0x20, 0xfef2, 0xfee8, 0xfee4, 0xfef3, 0x20, 0xfeaf, 0xfe8e, 0xfea0, 0xfea3 } },
    };
}

// What a line of each text draws, in the window's Arabic font: the glyphs of its visual form,
// left to right, marks aside (their place is checked by their ink below).
TEST (ArabicText, DrawnFormIsJoinedAndRightToLeft)
{
    for (const auto& c : visualCases)
    {
        SCOPED_TRACE (c.logical);
        const auto visual = fromCodePoints (c.visual);
        EXPECT_EQ (codePointsOf (visualFormOf (juce::String::fromUTF8 (c.logical))), codePointsOf (visual));

        juce::Image image (juce::Image::ARGB, 400, 30, true);
        testing_helpers::GlyphRecordingRenderer drawn (image);
        {
            juce::Graphics g (drawn);
            g.setFont (ArabicText::font (17.0f));
            g.drawText (ArabicText::toVisual (juce::String::fromUTF8 (c.logical)), image.getBounds(), juce::Justification::centred, false);
        }
        ASSERT_FALSE (drawn.glyphs.empty());
        auto& typeface = *drawn.glyphs.front().typeface;
        EXPECT_EQ (drawn.glyphsDrawnIn (
                       image.getBounds().toFloat(),
                       [&typeface] (const testing_helpers::DrawnGlyph& glyph)
                       {
                           return ! isMarkGlyph (typeface, glyph.glyph);
                       },
                       asPresentationForm),
                   drawn.glyphsOf (withoutMarks (visual)));
    }
}

TEST (ArabicText, EveryFontSharesOneTypeface)
{
    const auto typeface = ArabicText::font (14.4f).getTypefacePtr();
    EXPECT_EQ (typeface.get(), ArabicText::sharedTypeface().get());
    for (const auto height : { 14.4f, 15.0f, 17.0f })
        EXPECT_EQ (ArabicText::font (height).getTypefacePtr().get(), typeface.get()) << height;
}

TEST (ArabicText, TextWithoutRightToLeftLettersIsUnchanged)
{
    // The bracketed name matters here: its brackets must not be mirrored when no right-to-left
    // letter is present.
    for (const auto* text : { "Rast", "Hijaz Yemeni (Rast ending)", "C#", "1150", "English", "" })
        EXPECT_EQ (ArabicText::toVisual (text), juce::String (text));
}

TEST (ArabicText, ChosenTypefaceDrawsArabic)
{
    // These expectations are tied to the DejaVu family, whose Sans and Sans Mono faces hold Arabic
    // letters while Serif does not.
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
        // The language is set first, so the window is built with it in force. The new editor is
        // complete before the assignment destroys the old one, and references from an earlier call
        // are then invalid.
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
        // This paints child components too, which the combo box needs: JUCE keeps its text in a
        // child label.
        component.paintEntireComponent (g, false);
        return renderer;
    }

    static void expectArabicCapableTypeface (const testing_helpers::GlyphRecordingRenderer& drawn)
    {
        // Without this an empty drawing would pass, as the loop would have nothing to check. A
        // failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_FALSE (drawn.glyphs.empty());
        for (const auto& glyph : drawn.glyphs)
            EXPECT_TRUE (ArabicText::hasArabicGlyphs (glyph.typeface->getName())) << glyph.typeface->getName();
    }

    static void writePng (const juce::Image& image, const juce::String& name)
    {
        artefactFolder().createDirectory();
        const auto file = artefactFolder().getChildFile (name);
        // FileOutputStream appends to an existing file, so an image from an earlier run has to go
        // first or the new one would be written behind it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    using Painting = std::function<void (juce::Graphics&)>;

    struct Drawing
    {
        juce::Image image;
        std::vector<testing_helpers::DrawnGlyph> glyphs;
    };

    // Runs the painting once on a transparent image. The predicate is given a glyph's position in
    // drawing order, and without one every glyph is drawn. Positions from one run fit another only
    // if the painting draws the same glyphs in the same order each time.
    static Drawing draw (int width, int height, const Painting& paint, std::function<bool (size_t)> drawsGlyph = nullptr)
    {
        Drawing drawing { juce::Image (juce::Image::ARGB, width, height, true), {} };
        testing_helpers::GlyphRecordingRenderer renderer (drawing.image);
        renderer.drawsGlyph = std::move (drawsGlyph);
        {
            // The Graphics object ends with this scope, before the recorded glyphs are copied.
            juce::Graphics g (renderer);
            paint (g);
        }
        drawing.glyphs = renderer.glyphs;
        return drawing;
    }

    // The one mark in the drawing must leave its ink within the columns of its own letter's
    // ink: the leftmost glyph of that letter, as the marked word is the one read last.
    static void expectMarkOverItsLetter (int width, int height, const Painting& paint, juce::juce_wchar letter, const juce::String& pngName)
    {
        const auto drawing = draw (width, height, paint);

        ASSERT_FALSE (drawing.glyphs.empty());
        auto& typeface = *drawing.glyphs.front().typeface;
        const auto letterGlyph = glyphNumberOf (typeface, letter);

        std::optional<size_t> mark, base;
        for (size_t i = 0; i < drawing.glyphs.size(); ++i)
        {
            const auto& glyph = drawing.glyphs[i];
            if (isMarkGlyph (typeface, glyph.glyph))
            {
                ASSERT_FALSE (mark.has_value());
                mark = i;
            }
            else if (glyph.glyph == letterGlyph && (! base || glyph.origin.x < drawing.glyphs[*base].origin.x))
            {
                base = i;
            }
        }
        ASSERT_TRUE (mark && base);

        const auto withoutGlyphs = draw (width, height, paint, [] (size_t)
                                         {
                                             return false;
                                         })
                                       .image;
        const auto inkOf = [&] (size_t glyph)
        {
            return inkColumns (draw (width, height, paint, [glyph] (size_t i)
                                     {
                                         return i == glyph;
                                     })
                                   .image,
                               withoutGlyphs);
        };
        const auto markInk = inkOf (*mark);
        const auto letterInk = inkOf (*base);

        EXPECT_FALSE (markInk.isEmpty());
        EXPECT_TRUE (letterInk.contains (markInk)) << "mark in columns " << markInk.getStart() << " to " << markInk.getEnd()
                                                   << ", its letter in " << letterInk.getStart() << " to " << letterInk.getEnd();

        writePng (drawing.image.rescaled (width * 6, height * 6), pngName);
    }

    // Every separate contour of every glyph drawn (a letter's body, each of its dots, each
    // mark; not the holes in them) must have ink of its own at the drawn size: its outline
    // covers at least a whole pixel's worth of the pixels that the rest of its glyph hardly
    // touches, and the glyph drawn alone inks those pixels at least half as much as the outline
    // asks. A dot smaller than a pixel merges into its letter; one that the renderer moves
    // onto its letter's stroke leaves its own pixels bare.
    static void expectEveryContourInked (int width, int height, const Painting& paint, const juce::String& what)
    {
        SCOPED_TRACE (what);
        const auto drawing = draw (width, height, paint);
        ASSERT_FALSE (drawing.glyphs.empty());
        const auto withoutGlyphs = draw (width, height, paint, [] (size_t)
                                         {
                                             return false;
                                         })
                                       .image;

        for (size_t n = 0; n < drawing.glyphs.size(); ++n)
        {
            const auto& glyph = drawing.glyphs[n];
            const auto contours = contoursOf (testing_helpers::outlineOf (glyph));
            if (contours.empty())
                continue; // a space

            const auto ink = inkOf (draw (width, height, paint, [n] (size_t i)
                                          {
                                              return i == n;
                                          })
                                        .image,
                                    withoutGlyphs);
            const auto fullInk = *std::max_element (ink.begin(), ink.end());

            // Where the renderer puts a glyph: scaled to the font, on a whole pixel row.
            const auto fontHeight = glyph.font.getHeight();
            const auto placement = juce::AffineTransform::scale (fontHeight * glyph.font.getHorizontalScale(), fontHeight)
                                       .translated (glyph.origin.x, std::round (glyph.origin.y));

            for (size_t k = 0; k < contours.size(); ++k)
            {
                if (contours[k].hole)
                    continue;

                juce::Path rest;
                for (size_t j = 0; j < contours.size(); ++j)
                    if (j != k)
                        rest.addPath (contours[j].path);

                const auto own = coverOf (contours[k].path, placement, width, height);
                const auto others = coverOf (rest, placement, width, height);
                float ownCover = 0.0f, ownInk = 0.0f;
                for (size_t i = 0; i < own.size(); ++i)
                {
                    if (others[i] > 0.1f)
                        continue;
                    ownCover += own[i];
                    ownInk += own[i] > 0.0f ? ink[i] / fullInk : 0.0f;
                }

                const auto bounds = contours[k].path.getBoundsTransformed (placement);
                const auto where = juce::String::formatted ("glyph %d (%x) contour %d at (%.1f, %.1f)", static_cast<int> (n), glyph.glyph,
                                                            static_cast<int> (k), bounds.getCentreX(), bounds.getCentreY());
                EXPECT_GE (ownCover, 1.0f) << where << ": covers " << ownCover << " pixels of its own";
                EXPECT_GE (ownInk, 0.5f * ownCover) << where << ": inks " << ownInk << " of them";
            }
        }
    }

    static constexpr int menuRowWidth = 260, menuRowHeight = 24;

    // Declared first, so it is set up before the processor and editor and outlives both.
    testing_helpers::ScopedUserSettings userSettings;
    ZelkProcessor processor;
    // Declared after the processor, so it is destroyed first; a JUCE editor refers to its
    // processor until its end.
    std::unique_ptr<ZelkEditor> editor;
};

TEST_F (ArabicDisplay, LanguageButtonDrawsJoinedArabic)
{
    auto& window = openWindow (true);
    auto* button = findChild<juce::TextButton> (window, [] (juce::TextButton& b)
                                                {
                                                    return b.getButtonText() != "Low Latency";
                                                });
    ASSERT_NE (button, nullptr);

    juce::Image image;
    const auto drawn = paintAlone (*button, image);

    EXPECT_EQ (drawn->glyphsDrawnIn (image.getBounds().toFloat(), nullptr, asPresentationForm), drawn->glyphsOf (fromCodePoints ({ 0xfef2, 0xfe91, 0xfeae, 0xfecb })));
    expectArabicCapableTypeface (*drawn);
    writePng (image.rescaled (image.getWidth() * 4, image.getHeight() * 4), "language-button-english-ui.png");
}

TEST_F (ArabicDisplay, ChooserAndMenuDrawJoinedArabic)
{
    auto& window = openWindow (false);
    auto* box = findChild<juce::ComboBox> (window, [] (juce::ComboBox& b)
                                           {
                                               return b.getNumItems() == 56;
                                           });
    ASSERT_NE (box, nullptr);

    // The box's own text: the recognised Sikah.
    juce::Image boxImage;
    const auto boxDrawn = paintAlone (*box, boxImage);
    ASSERT_EQ (box->getSelectedId(), 43);
    EXPECT_EQ (boxDrawn->glyphsDrawnIn (boxImage.getBounds().toFloat(), nullptr, asPresentationForm),
               boxDrawn->glyphsOf (fromCodePoints ({ 0xfee9, 0xfe8e, 0xfedc, 0xfef4, 0xfeb3 })));
    expectArabicCapableTypeface (*boxDrawn);

    // Every family title followed by its entries, drawn row by row as the pop-up menu draws
    // them, each beside the catalogue text it shows.
    juce::StringArray rows, logicalRows;
    std::vector<bool> rowHasSubMenu;
    for (juce::PopupMenu::MenuItemIterator families (*box->getRootMenu()); families.next();)
    {
        rows.add (families.getItem().text);
        rowHasSubMenu.push_back (true);
        logicalRows.add ({});
        const auto familyRow = logicalRows.size() - 1;
        for (juce::PopupMenu::MenuItemIterator items (*families.getItem().subMenu); items.next();)
        {
            const auto& entry = maqamCatalogue.at (static_cast<size_t> (items.getItem().itemID - 1));
            logicalRows.set (familyRow, juce::String::fromUTF8 (entry.arabicFamily));
            rows.add (items.getItem().text);
            rowHasSubMenu.push_back (false);
            logicalRows.add (juce::String::fromUTF8 (entry.arabicName));
        }
    }
    ASSERT_EQ (rows.size(), 11 + 56);

    constexpr int rowWidth = menuRowWidth, rowHeight = menuRowHeight;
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

    // A mark may be drawn from left of its letter's origin; where it goes is checked by its ink.
    const auto withoutMarkGlyphs = [] (const testing_helpers::DrawnGlyph& glyph)
    {
        return ! isMarkGlyph (*glyph.typeface, glyph.glyph);
    };
    for (int row = 0; row < rows.size(); ++row)
    {
        SCOPED_TRACE (row);
        const juce::Rectangle<float> rowArea (0.0f, static_cast<float> (row * rowHeight), rowWidth, rowHeight);
        EXPECT_EQ (menuDrawn.glyphsDrawnIn (rowArea, withoutMarkGlyphs, asPresentationForm),
                   menuDrawn.glyphsOf (withoutMarks (visualFormOf (logicalRows[row]))));
    }

    // Against hand-written forms: the first family, a name with a shadda, and a word ending
    // in a letter that cannot join back.
    const auto visualRows = [&logicalRows]
    {
        juce::StringArray visual;
        for (const auto& row : logicalRows)
            visual.add (visualFormOf (row));
        return visual;
    }();
    EXPECT_EQ (visualRows[0], fromCodePoints ({ 0xfe96, 0xfeb3, 0xfe8d, 0xfead }));
    EXPECT_TRUE (visualRows.contains (fromCodePoints ({ 0xfeae, 0xfef4, 0x651, 0xfea4, 0xfee3, 0x20, 0xfef2, 0xfe97, 0xfe8e, 0xfef4, 0xfe91 })));
    EXPECT_TRUE (visualRows.contains (fromCodePoints ({ 0xfef1, 0xfeaa, 0xfee0, 0xfe91, 0x20, 0xfee9, 0xfe8e, 0xfedc, 0xfef4, 0xfeb3 })));
    expectArabicCapableTypeface (menuDrawn);

    writePng (boxImage.rescaled (boxImage.getWidth() * 3, boxImage.getHeight() * 3), "maqam-box-arabic.png");
    writePng (menuImage.rescaled (rowWidth * 2, menuImage.getHeight() * 2), "maqam-menu-arabic.png");
}

// Where the product draws Arabic in its own typeface. JUCE 8 draws the stand-in face's Arabic
// at the font's own size, where DejaVu Sans's dots fall under a pixel: not yet legible there.
#if VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
TEST_F (ArabicDisplay, EveryDotAndMarkHasInkOfItsOwn)
{
    SCOPED_TRACE ("Arabic drawn in " + ArabicText::sharedTypeface()->getName());

    // The English window's language button.
    auto* button = findChild<juce::TextButton> (openWindow (true), [] (juce::TextButton& b)
                                                {
                                                    return b.getButtonText() != "Low Latency";
                                                });
    ASSERT_NE (button, nullptr);
    expectEveryContourInked (
        button->getWidth(), button->getHeight(),
        [button] (juce::Graphics& g)
        {
            button->paintEntireComponent (g, false);
        },
        "language button");

    // The Arabic window's maqam box showing each entry, drawn by the label it holds.
    auto* box = findChild<juce::ComboBox> (openWindow (false), [] (juce::ComboBox& b)
                                           {
                                               return b.getNumItems() == 56;
                                           });
    ASSERT_NE (box, nullptr);
    auto* label = findChild<juce::Label> (*box, [] (juce::Label&)
                                          {
                                              return true;
                                          });
    ASSERT_NE (label, nullptr);
    for (int id = 1; id <= box->getNumItems(); ++id)
    {
        box->setSelectedId (id, juce::dontSendNotification);
        expectEveryContourInked (
            label->getWidth(), label->getHeight(),
            [label] (juce::Graphics& g)
            {
                label->paintEntireComponent (g, false);
            },
            "maqam box: " + box->getText());
    }

    // Its menus: every family title and entry, as the pop-up menu draws a row.
    for (juce::PopupMenu::MenuItemIterator families (*box->getRootMenu(), true); families.next();)
    {
        const auto& item = families.getItem();
        expectEveryContourInked (
            menuRowWidth, menuRowHeight,
            [box, &item] (juce::Graphics& g)
            {
                g.fillAll (box->findColour (juce::PopupMenu::backgroundColourId));
                box->getLookAndFeel().drawPopupMenuItem (g, { 0, 0, menuRowWidth, menuRowHeight }, false, true, false, false,
                                                         item.subMenu != nullptr, item.text, {}, nullptr, nullptr);
            },
            "menu row: " + item.text);
    }
}

#endif

TEST_F (ArabicDisplay, WindowImagesInBothLanguages)
{
    for (const bool english : { false, true })
    {
        auto& window = openWindow (english);
        // At scale 1 an image pixel is a component pixel, so the width below is the window's own.
        const auto image = window.createComponentSnapshot (window.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 760);
        writePng (image, english ? "window-english.png" : "window-arabic.png");
    }
}

TEST_F (ArabicDisplay, ShaddaIsDrawnOverItsOwnLetter)
{
    // The only marks in the catalogue: a shadda over a medial yeh and one over an initial sad.
    struct Case
    {
        size_t catalogueIndex;
        juce::juce_wchar letter;
        const char* name;
    };
    const Case cases[] = {
        { 11, 0xfef4, "bayati-muhayyar" },
        { 33, 0xfebb, "nahawand-murassa" },
    };

    std::vector<size_t> markedEntries;
    for (size_t i = 0; i < maqamCatalogue.size(); ++i)
        if (containsArabicMark (maqamCatalogue[i].arabicName) || containsArabicMark (maqamCatalogue[i].arabicFamily))
            markedEntries.push_back (i);
    ASSERT_EQ (markedEntries, (std::vector<size_t> { 11, 33 }));

    auto& window = openWindow (false);
    auto* box = findChild<juce::ComboBox> (window, [] (juce::ComboBox& b)
                                           {
                                               return b.getNumItems() == 56;
                                           });
    ASSERT_NE (box, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        box->setSelectedId (static_cast<int> (c.catalogueIndex) + 1, juce::dontSendNotification);
        const auto shownText = box->getText();
        ASSERT_TRUE (shownText.containsChar (0x651));

        expectMarkOverItsLetter (
            box->getWidth(), box->getHeight(),
            [box] (juce::Graphics& g)
            {
                box->paintEntireComponent (g, false);
            },
            c.letter, juce::String ("shadda-box-") + c.name + ".png");

        expectMarkOverItsLetter (
            menuRowWidth, menuRowHeight,
            [box, shownText] (juce::Graphics& g)
            {
                g.fillAll (box->findColour (juce::PopupMenu::backgroundColourId));
                box->getLookAndFeel().drawPopupMenuItem (g, { 0, 0, menuRowWidth, menuRowHeight }, false, true, false, false,
                                                         false, shownText, {}, nullptr, nullptr);
            },
            c.letter, juce::String ("shadda-menu-") + c.name + ".png");
    }
}
