#pragma once

#include <juce_graphics/juce_graphics.h>

// Every colour the window draws, named once: the twelve palette colours shared by its layout,
// its painting and its look-and-feel, then the fixed colours of single parts of it.
namespace Palette
{
    inline const juce::Colour backgroundColour { 0xff08090b };
    inline const juce::Colour blueColour { 0xff0073cb };
    inline const juce::Colour accentColour { 0xff274d66 };
    inline const juce::Colour dividerDarkColour { 0xff45484b };
    inline const juce::Colour dividerLightColour { 0xff6f7276 };
    inline const juce::Colour controlFillColour { 0xff242629 };
    inline const juce::Colour captionColour { 0xffd7dadd };
    inline const juce::Colour panelColour { 0xff5f6266 };
    inline const juce::Colour outlineColour { 0xff2c2f32 };
    inline const juce::Colour textColour { 0xffe4e6ea };
    inline const juce::Colour dimTextColour { 0xff5f6b7b };
    inline const juce::Colour goldColour { 0xffe6b84a };

    // Shared by several parts.
    inline const juce::Colour transparentColour { 0x00000000 }; // slider text boxes: the knobs' background, every outline
    inline const juce::Colour sheenColour { 0x0dffffff };       // white at alpha 0.05: the panel's top edge, the knobs' rim
    inline const juce::Colour litBlueColour { 0xff0173ca };     // lit keys and in-scale cells; a shade off blueColour
    inline const juce::Colour inTuneGreenColour { 0xff45d29a }; // the needle near its target, the low-latency switch while on

    // Header
    inline const juce::Colour lowLatencyOnTextColour { 0xff04231a };

    // Tuning meter
    inline const juce::Colour meterFrameFill { 0xff080a0e };
    inline const juce::Colour meterFrameOutline { 0xff11151b };
    inline const juce::Colour meterLabelColour { 0xff4d6076 };
    inline const juce::Colour noteBoxFill { 0xff0f2739 };
    inline const juce::Colour noteBoxOutline { 0xff1c3346 };

    // Scale keyboard
    inline const juce::Colour keyboardFrameColour { 0xff07101a };
    inline const juce::Colour whiteKeyColour { 0xff123044 };
    inline const juce::Colour blackKeyColour { 0xff0c2032 };

    // Degree strip
    inline const juce::Colour stripLabelColour { 0xffb9bdc3 };
    inline const juce::Colour stripHeaderColour { 0xff7d838b };
    inline const juce::Colour bypassOnColour { 0xffd99a3a };
    inline const juce::Colour cellOffColour { 0xff20242a };
    inline const juce::Colour bypassOnNameColour { 0xff3a2705 };
    inline const juce::Colour scaleOnNameColour { 0xff052a44 };
    inline const juce::Colour offNameColour { 0xff9aa0a7 };

    // Knobs
    inline const juce::Colour knobDiscColour { 0xff0a0b0d };
    inline const juce::Colour knobHighlightColour { 0xff474950 };
    inline const juce::Colour knobShadowColour { 0xff1e1f23 };
    inline const juce::Colour knobPointerColour { 0xff8bd0e0 };
}
