#include "ArabicText.h"

#include "Fonts.h"

#if VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
 #include <fribidi.h>
 #include <optional>
 #include <vector>
#endif

namespace
{
    // Stand-ins for a default typeface without Arabic, first choice first: DejaVu Sans where it
    // is installed (Linux), then faces that Windows ships with Arabic glyphs (its default,
    // Verdana, has none).
    const char* const arabicFallbackTypefaces[] = { "DejaVu Sans", "Segoe UI", "Tahoma", "Arial" };

    // Letters in their joining forms, a lam-alef ligature and the shadda: if these draw,
    // every catalogue name does.
    constexpr juce::juce_wchar arabicProbeCharacters[] = { 0xfe8d, 0xfe91, 0xfea4, 0xfee3, 0xfef2, 0xfef7, 0x0651 };

    // No font maps a Unicode noncharacter, so it always draws the font's missing-glyph shape.
    constexpr juce::juce_wchar missingCharacter = 0xffff;

    juce::Path outlineOf (juce::Typeface& typeface, juce::juce_wchar character)
    {
        juce::Path outline;
#if JUCE_MAJOR_VERSION >= 8
        if (const auto glyph = typeface.getNominalGlyphForCodepoint (character))
            typeface.getOutlineForGlyph (juce::TypefaceMetricsKind::legacy, static_cast<int> (*glyph), outline);
#else
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

        if (! glyphs.isEmpty())
            typeface.getOutlineForGlyph (glyphs.getFirst(), outline);
#endif
        return outline;
    }

#if VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
    FriBidiCharType bidiTypeOf (juce::juce_wchar c)
    {
        return fribidi_get_bidi_type (static_cast<FriBidiChar> (c));
    }

    bool containsRightToLeft (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (FRIBIDI_IS_RTL (bidiTypeOf (p.getAndAdvance())))
                return true;

        return false;
    }

    juce::String visualOrderOf (const juce::String& logicalText)
    {
        std::vector<FriBidiChar> logical;
        for (auto p = logicalText.getCharPointer(); ! p.isEmpty();)
            logical.push_back (static_cast<FriBidiChar> (p.getAndAdvance()));

        const auto length = static_cast<FriBidiStrIndex> (logical.size());
        std::vector<FriBidiChar> visual (logical.size());
        FriBidiParType baseDirection = FRIBIDI_PAR_ON; // the first strong letter decides

        // Reorders by the bidi algorithm, mirrors brackets, applies the joining forms and
        // keeps each mark after its letter.
        if (fribidi_log2vis (logical.data(), length, &baseDirection, visual.data(), nullptr, nullptr, nullptr) == 0)
            return logicalText;

        juce::String result;
        result.preallocateBytes (logical.size() * 4);

        // A ligature leaves a filler where its second letter was; JUCE would draw it as a glyph.
        for (auto c : visual)
            if (c != FRIBIDI_CHAR_FILL)
                result += static_cast<juce::juce_wchar> (c);

        return result;
    }

    std::optional<float> inkCentreOf (juce::Typeface& typeface, int glyph)
    {
        juce::Path outline;
        if (! typeface.getOutlineForGlyph (glyph, outline) || outline.isEmpty())
            return {};

        return outline.getBounds().getCentreX();
    }

    bool isArabic (juce::juce_wchar c)
    {
        return (c >= 0x600 && c <= 0x6ff) || (c >= 0x750 && c <= 0x77f) || (c >= 0xfb50 && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefc);
    }

    // The height of the smallest separate contour of an outline: a dot, for a dotted letter.
    float smallestContourHeight (const juce::Path& outline)
    {
        float smallest = 0.0f;
        juce::Path contour;
        const auto measure = [&]
        {
            if (const auto height = contour.getBounds().getHeight(); height > 0.0f && (smallest <= 0.0f || height < smallest))
                smallest = height;
            contour.clear();
        };

        for (juce::Path::Iterator i (outline); i.next();)
        {
            switch (i.elementType)
            {
                case juce::Path::Iterator::startNewSubPath:
                    measure();
                    contour.startNewSubPath (i.x1, i.y1);
                    break;
                case juce::Path::Iterator::lineTo: contour.lineTo (i.x1, i.y1); break;
                case juce::Path::Iterator::quadraticTo: contour.quadraticTo (i.x1, i.y1, i.x2, i.y2); break;
                case juce::Path::Iterator::cubicTo: contour.cubicTo (i.x1, i.y1, i.x2, i.y2, i.x3, i.y3); break;
                case juce::Path::Iterator::closePath: contour.closeSubPath(); break;
            }
        }
        measure();
        return smallest;
    }

    // A system typeface whose Arabic is drawn large enough for its dots, with each combining
    // mark centred over the ink of the glyph before it.
    //
    // Some faces draw Arabic small beside their Latin: at the window's 14 to 17 pixels DejaVu
    // Sans gives a letter's dot less than a pixel's ink, and the dots merge into the strokes.
    // Arabic is scaled so that a dot is at least smallestDot of the font's height: more than a
    // pixel across at 14 pixels.
    //
    // JUCE draws a mark, which has no advance, where the glyph before it ends, and the font's
    // outline for it expects a shaping engine to move it onto its letter: in DejaVu Sans it
    // lies right of its origin, over the width of a broad letter. Drawn as it comes it sits on
    // the neighbour, and even drawn from its letter's origin it overhangs a narrow one.
    class ArabicTypeface : public juce::Typeface
    {
    public:
        static constexpr float smallestDot = 0.08f;
        static constexpr float largestScale = 1.5f;

        explicit ArabicTypeface (juce::Typeface::Ptr system)
            : juce::Typeface (system->getName(), system->getStyle()), glyphSource (std::move (system))
        {
            // The dot of an initial beh.
            if (const auto dot = smallestContourHeight (outlineOf (*glyphSource, 0xfe91)); dot > 0.0f)
                arabicScale = juce::jlimit (1.0f, largestScale, smallestDot / dot);

            juce::String arabic;
            for (juce::juce_wchar c = 0x600; c <= 0xfefc; ++c)
                if (isArabic (c))
                    arabic += c;

            juce::Array<int> glyphs, missing;
            juce::Array<float> offsets;
            glyphSource->getGlyphPositions (arabic, glyphs, offsets);
            glyphSource->getGlyphPositions (juce::String::charToString (missingCharacter), missing, offsets);

            for (auto glyph : glyphs)
                if (! missing.contains (glyph))
                    arabicGlyphs.add (glyph);
        }

        float getAscent() const override { return glyphSource->getAscent(); }
        float getDescent() const override { return glyphSource->getDescent(); }
        float getHeightToPointsFactor() const override { return glyphSource->getHeightToPointsFactor(); }
        bool isHinted() const override { return glyphSource->isHinted(); }

        float getStringWidth (const juce::String& text) override
        {
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            getGlyphPositions (text, glyphs, offsets);
            return offsets.isEmpty() ? 0.0f : offsets.getLast();
        }

        // Scaled about the glyph's origin on the baseline; JUCE's own edge tables are made
        // from this outline.
        bool getOutlineForGlyph (int glyph, juce::Path& outline) override
        {
            const auto found = glyphSource->getOutlineForGlyph (glyph, outline);
            if (arabicGlyphs.contains (glyph))
                outline.applyTransform (juce::AffineTransform::scale (arabicScale));
            return found;
        }

        void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
        {
            const auto firstGlyph = glyphs.size();
            const auto firstOffset = xOffsets.size();
            glyphSource->getGlyphPositions (text, glyphs, xOffsets);

            // One glyph per character, or the two cannot be matched up.
            const auto length = text.length();
            if (glyphs.size() - firstGlyph != length || xOffsets.size() - firstOffset != length + 1)
                return;

            // Each Arabic advance grows with its glyph.
            std::vector<float> advances;
            for (int i = 0; i < length; ++i)
                advances.push_back ((xOffsets[firstOffset + i + 1] - xOffsets[firstOffset + i])
                                    * (arabicGlyphs.contains (glyphs[firstGlyph + i]) ? arabicScale : 1.0f));
            for (int i = 0; i < length; ++i)
                xOffsets.set (firstOffset + i + 1, xOffsets[firstOffset + i] + advances[(size_t) i]);

            // Only a mark's own place moves: the next glyph keeps its place, so the line keeps its width.
            int base = -1;
            int i = 0;

            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++i)
            {
                if (bidiTypeOf (p.getAndAdvance()) != FRIBIDI_TYPE_NSM)
                {
                    base = i;
                    continue;
                }

                if (base < 0)
                    continue;

                const auto baseCentre = inkCentreOf (*this, glyphs[firstGlyph + base]);
                const auto markCentre = inkCentreOf (*this, glyphs[firstGlyph + i]);

                if (baseCentre && markCentre)
                    xOffsets.set (firstOffset + i, xOffsets[firstOffset + base] + *baseCentre - *markCentre);
            }
        }

    private:
        juce::Typeface::Ptr glyphSource;
        float arabicScale = 1.0f;
        juce::SortedSet<int> arabicGlyphs;
    };
#endif
}

namespace ArabicText
{
    juce::String toVisual (const juce::String& logicalText)
    {
#if VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
        if (containsRightToLeft (logicalText))
            return visualOrderOf (logicalText);
#endif

        return logicalText;
    }

    juce::Font font (float height)
    {
        return Fonts::make (sharedTypeface(), height);
    }

    bool hasArabicGlyphs (const juce::String& typefaceName)
    {
        auto typeface = Fonts::make (typefaceName, 12.0f, juce::Font::plain).getTypefacePtr();
        if (typeface == nullptr)
            return false;

        const auto missingGlyph = outlineOf (*typeface, missingCharacter);

        for (auto c : arabicProbeCharacters)
        {
            const auto glyph = outlineOf (*typeface, c);
            if (glyph.isEmpty() || glyph == missingGlyph)
                return false;
        }

        return true;
    }

    juce::String typefaceWithArabicFor (const juce::String& preferredTypefaceName)
    {
        if (hasArabicGlyphs (preferredTypefaceName))
            return preferredTypefaceName;

        for (auto* fallback : arabicFallbackTypefaces)
            if (hasArabicGlyphs (fallback))
                return fallback;

        return preferredTypefaceName;
    }

    juce::String typefaceName()
    {
        // Fonts do not change while the module runs.
        static const juce::String name = typefaceWithArabicFor (juce::Font::getDefaultSansSerifFontName());
        return name;
    }

    juce::Typeface::Ptr sharedTypeface()
    {
        static const juce::Typeface::Ptr typeface = []
        {
            auto system = Fonts::make (typefaceName(), 12.0f, juce::Font::plain).getTypefacePtr();
#if VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
            return juce::Typeface::Ptr (new ArabicTypeface (std::move (system)));
#else
            return system;
#endif
        }();
        return typeface;
    }
}
