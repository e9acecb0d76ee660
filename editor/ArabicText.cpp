#include "ArabicText.h"

namespace ArabicText
{
    juce::String toVisual (const juce::String& logicalText) { return logicalText; }
    juce::String typefaceName() { return juce::Font::getDefaultSansSerifFontName(); }
}
