#include "ArabicText.h"

#include "Fonts.h"

#if ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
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

#if ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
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

    // A system typeface with each combining mark centred over the ink of the glyph before it.
    // JUCE draws a mark, which has no advance, where the glyph before it ends, and the font's
    // outline for it expects a shaping engine to move it onto its letter: in DejaVu Sans it
    // lies right of its origin, over the width of a broad letter. Drawn as it comes it sits on
    // the neighbour, and even drawn from its letter's origin it overhangs a narrow one.
    class MarkCentringTypeface : public juce::Typeface
    {
    public:
        explicit MarkCentringTypeface (juce::Typeface::Ptr system)
            : juce::Typeface (system->getName(), system->getStyle()), glyphSource (std::move (system))
        {
        }

        float getAscent() const override { return glyphSource->getAscent(); }
        float getDescent() const override { return glyphSource->getDescent(); }
        float getHeightToPointsFactor() const override { return glyphSource->getHeightToPointsFactor(); }
        float getStringWidth (const juce::String& text) override { return glyphSource->getStringWidth (text); }
        bool isHinted() const override { return glyphSource->isHinted(); }

        bool getOutlineForGlyph (int glyph, juce::Path& outline) override
        {
            return glyphSource->getOutlineForGlyph (glyph, outline);
        }

        juce::EdgeTable* getEdgeTableForGlyph (int glyph, const juce::AffineTransform& transform, float fontHeight) override
        {
            return glyphSource->getEdgeTableForGlyph (glyph, transform, fontHeight);
        }

        // Only a mark's own place moves: the next glyph keeps its place, so the line keeps its width.
        void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override
        {
            const auto firstGlyph = glyphs.size();
            const auto firstOffset = xOffsets.size();
            glyphSource->getGlyphPositions (text, glyphs, xOffsets);

            // One glyph per character, or the two cannot be matched up.
            if (glyphs.size() - firstGlyph != text.length() || xOffsets.size() - firstOffset != text.length() + 1)
                return;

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

                const auto baseCentre = inkCentreOf (*glyphSource, glyphs[firstGlyph + base]);
                const auto markCentre = inkCentreOf (*glyphSource, glyphs[firstGlyph + i]);

                if (baseCentre && markCentre)
                    xOffsets.set (firstOffset + i, xOffsets[firstOffset + base] + *baseCentre - *markCentre);
            }
        }

    private:
        juce::Typeface::Ptr glyphSource;
    };
#endif
}

namespace ArabicText
{
    juce::String toVisual (const juce::String& logicalText)
    {
#if ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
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
#if ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER
            return juce::Typeface::Ptr (new MarkCentringTypeface (std::move (system)));
#else
            return system;
#endif
        }();
        return typeface;
    }
}
