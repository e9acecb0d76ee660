#pragma once

#include <juce_graphics/juce_graphics.h>

// Fonts by typeface name or typeface, and height. JUCE 8 builds them from FontOptions, here
// with the metrics its older constructors used, so a height means on both what it meant on 7.
namespace Fonts
{
#if JUCE_MAJOR_VERSION >= 8
    inline juce::Font fromOptions (const juce::FontOptions& options)
    {
        return juce::Font (options.withMetricsKind (juce::TypefaceMetricsKind::legacy));
    }

    inline juce::Font make (const juce::String& typefaceName, float height, int styleFlags)
    {
        return fromOptions (juce::FontOptions (typefaceName, height, styleFlags));
    }

    inline juce::Font make (const juce::Typeface::Ptr& typeface, float height)
    {
        return fromOptions (juce::FontOptions (typeface).withHeight (height));
    }
#else
    inline juce::Font make (const juce::String& typefaceName, float height, int styleFlags)
    {
        return juce::Font (typefaceName, height, styleFlags);
    }

    inline juce::Font make (const juce::Typeface::Ptr& typeface, float height)
    {
        return juce::Font (typeface).withHeight (height);
    }
#endif

    // In the default sans-serif typeface.
    inline juce::Font make (float height, int styleFlags)
    {
        return make (juce::Font::getDefaultSansSerifFontName(), height, styleFlags);
    }
}
