#pragma once

#include <juce_graphics/juce_graphics.h>

// JUCE 7 lays text out left to right, one glyph per character, with no Arabic joining.
// Texts for display are therefore turned into visual order with the joining forms applied.
namespace ArabicText
{
    // The text as it must be handed to JUCE to read correctly: right-to-left runs reversed,
    // Arabic letters replaced by their joining presentation forms and lam-alef ligatures.
    // Text without right-to-left characters comes back unchanged.
    juce::String toVisual (const juce::String& logicalText);

    // True when the typeface draws real glyphs for the Arabic presentation forms.
    bool hasArabicGlyphs (const juce::String& typefaceName);

    // The preferred typeface when it draws Arabic; otherwise DejaVu Sans when that is installed
    // and does; otherwise the preferred one all the same.
    juce::String typefaceWithArabicFor (const juce::String& preferredTypefaceName);

    // The typeface for the window's texts: the default sans-serif one, or a stand-in that
    // covers Arabic when it does not. Looked up once.
    juce::String typefaceName();
}
