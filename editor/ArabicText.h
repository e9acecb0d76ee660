#pragma once

#include <juce_graphics/juce_graphics.h>

// Up to JUCE 7, on Linux and Windows alike, text is laid out left to right, one glyph per
// character at the advance of the one before, with no Arabic joining. Texts for display are
// therefore turned into visual order with the joining forms applied, and drawn in a font that
// places combining marks over their letters. Later versions shape and reorder text themselves
// and get the logical text as it is.
#define VELMARO_ARABIC_TEXT_CONVERTS_TO_VISUAL_ORDER (JUCE_MAJOR_VERSION < 8)

namespace ArabicText
{
    // The text as it must be handed to JUCE to read correctly. When converting: right-to-left
    // runs reversed, Arabic letters replaced by their joining presentation forms and lam-alef
    // ligatures, each combining mark right after its letter. Text without right-to-left
    // characters, and any text when not converting, comes back unchanged.
    juce::String toVisual (const juce::String& logicalText);

    // The font for texts that went through toVisual, in the shared typeface below.
    juce::Font font (float height);

    // True when the typeface draws real glyphs for the Arabic presentation forms.
    bool hasArabicGlyphs (const juce::String& typefaceName);

    // The preferred typeface when it draws Arabic; otherwise the first installed stand-in that
    // does (DejaVu Sans, then faces Windows ships); otherwise the preferred one all the same.
    juce::String typefaceWithArabicFor (const juce::String& preferredTypefaceName);

    // The typeface for the window's texts: the default sans-serif one, or a stand-in that
    // covers Arabic when it does not. Looked up once.
    juce::String typefaceName();

    // The one typeface of every font that font() gives: the one named above, and when
    // converting, with its Arabic drawn a third larger (the stand-ins' Arabic is small for
    // their Latin, and its dots merge into the strokes at interface sizes) and each combining
    // mark centred over the ink of the glyph before it.
    juce::Typeface::Ptr sharedTypeface();
}
