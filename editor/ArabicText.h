#pragma once

#include <juce_graphics/juce_graphics.h>

// JUCE 7 lays text out left to right, one glyph per character, with no Arabic joining.
// Texts for display are therefore turned into visual order with the joining forms applied.
namespace ArabicText
{
    // The text as it must be handed to JUCE to read correctly; text without
    // right-to-left characters comes back unchanged.
    juce::String toVisual (const juce::String& logicalText);

    // A typeface with Arabic coverage for the window's texts.
    juce::String typefaceName();
}
