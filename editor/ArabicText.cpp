#include "ArabicText.h"

#include <fribidi.h>

#include <vector>

namespace
{
    const char* const arabicFallbackTypeface = "DejaVu Sans";

    // Letters in their joining forms, a lam-alef ligature and the shadda: if these draw,
    // every catalogue name does.
    constexpr juce::juce_wchar arabicProbeCharacters[] = { 0xfe8d, 0xfe91, 0xfea4, 0xfee3, 0xfef2, 0xfef7, 0x0651 };

    // No font maps a Unicode noncharacter, so it always draws the font's missing-glyph shape.
    constexpr juce::juce_wchar missingCharacter = 0xffff;

    bool containsRightToLeft (const juce::String& text)
    {
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (FRIBIDI_IS_RTL (fribidi_get_bidi_type (static_cast<FriBidiChar> (p.getAndAdvance()))))
                return true;

        return false;
    }

    juce::Path outlineOf (juce::Typeface& typeface, juce::juce_wchar character)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

        juce::Path outline;
        if (! glyphs.isEmpty())
            typeface.getOutlineForGlyph (glyphs.getFirst(), outline);

        return outline;
    }
}

namespace ArabicText
{
    juce::String toVisual (const juce::String& logicalText)
    {
        if (! containsRightToLeft (logicalText))
            return logicalText;

        std::vector<FriBidiChar> logical;
        for (auto p = logicalText.getCharPointer(); ! p.isEmpty();)
            logical.push_back (static_cast<FriBidiChar> (p.getAndAdvance()));

        const auto length = static_cast<FriBidiStrIndex> (logical.size());
        std::vector<FriBidiChar> visual (logical.size());
        FriBidiParType baseDirection = FRIBIDI_PAR_ON; // the first strong letter decides

        // Reorders by the bidi algorithm, mirrors brackets and applies the joining forms.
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

    bool hasArabicGlyphs (const juce::String& typefaceName)
    {
        auto typeface = juce::Font (typefaceName, 12.0f, juce::Font::plain).getTypefacePtr();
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
        if (! hasArabicGlyphs (preferredTypefaceName) && hasArabicGlyphs (arabicFallbackTypeface))
            return arabicFallbackTypeface;

        return preferredTypefaceName;
    }

    juce::String typefaceName()
    {
        // Fonts do not change while the module runs.
        static const juce::String name = typefaceWithArabicFor (juce::Font::getDefaultSansSerifFontName());
        return name;
    }
}
