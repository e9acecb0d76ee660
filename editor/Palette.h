#pragma once

#include <juce_graphics/juce_graphics.h>

// The window's named colours, shared by its layout, its painting and its look-and-feel.
namespace Palette
{
    inline const juce::Colour backgroundColour   { 0xff08090b };
    inline const juce::Colour blueColour         { 0xff0073cb };
    inline const juce::Colour accentColour       { 0xff274d66 };
    inline const juce::Colour dividerDarkColour  { 0xff45484b };
    inline const juce::Colour dividerLightColour { 0xff6f7276 };
    inline const juce::Colour controlFillColour  { 0xff242629 };
    inline const juce::Colour captionColour      { 0xffd7dadd };
    inline const juce::Colour panelColour        { 0xff5f6266 };
    inline const juce::Colour outlineColour      { 0xff2c2f32 };
    inline const juce::Colour textColour         { 0xffe4e6ea };
    inline const juce::Colour dimTextColour      { 0xff5f6b7b };
    inline const juce::Colour goldColour         { 0xffe6b84a };
}
