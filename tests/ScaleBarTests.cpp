#include "TestHelpers.h"

#include "editor/CentsScaleBar.h"

#include <gtest/gtest.h>

namespace
{
    // The coordinates in the tables below hold only for this size; changing it moves the column
    // and row edges.
    constexpr int stripWidth = 736;
    constexpr int stripHeight = 102;
    constexpr int steps = 24;

    // At 736 x 102 the columns are 28.667 wide, the bypass row runs from 13 to 55 and the
    // scale row from 60 to 102.
    constexpr float columnWidth = (stripWidth - 48) / 24.0f;
    // Left edge of a step's column, after the 48 pixel label column. Step 1 starts at 48 + 28.667
    // = 76.667.
    float columnLeft (int step) { return 48.0f + static_cast<float> (step) * columnWidth; }

    // Pixels are compared with these colours for exact equality, so a blended or translucent cell
    // fails.
    const juce::Colour bypassOnColour { 0xffd99a3a };
    const juce::Colour scaleOnColour { 0xff0173ca };
    const juce::Colour cellOffColour { 0xff20242a };

    class ScaleBar : public ::testing::Test
    {
    protected:
        ScaleBar()
        {
            // The bar is never placed in a window, so it gets its size here, before any press or
            // paint.
            bar.setSize (stripWidth, stripHeight);
        }

        // Every flag's normalised value, bypass flags first.
        std::vector<float> allFlags()
        {
            // Index i is bypass flag i below 24 and scale flag i - 24 from there on; the toggle
            // test relies on this order to turn an index back into an ID.
            std::vector<float> values;
            for (int i = 0; i < steps; ++i)
                values.push_back (processor.apvts.getParameter (ParamIds::degreeBypass (i))->getValue());
            for (int i = 0; i < steps; ++i)
                values.push_back (processor.apvts.getParameter (ParamIds::degreeOn (i))->getValue());
            return values;
        }

        // Calls the handler directly, with no window or event dispatch. The press position equals
        // the current position and the click count is 1, so it is a plain click without a drag.
        void press (int x, int y)
        {
            const auto position = juce::Point<int> (x, y).toFloat();
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position,
                                          juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                          &bar, &bar, now, position, now, 1, false);
            bar.mouseDown (event);
        }

        // Paints onto a clear image; `drawn` then holds the glyphs of this paint.
        juce::Image paintedStrip()
        {
            // The last argument clears the image, so pixels the bar leaves alone keep alpha 0.
            juce::Image image (juce::Image::ARGB, stripWidth, stripHeight, true);
            drawn = std::make_unique<testing_helpers::GlyphRecordingRenderer> (image);
            juce::Graphics g (*drawn);
            bar.paint (g);
            return image;
        }

        ZelkProcessor processor;
        int root = 4;
        CentsScaleBar bar { processor.apvts, [this]
                            {
                                return root;
                            } };
        // Null until the first call of paintedStrip.
        std::unique_ptr<testing_helpers::GlyphRecordingRenderer> drawn;
    };
}

TEST_F (ScaleBar, EachPressTogglesExactlyTheFlagUnderItAndASecondPressRestores)
{
    struct Case
    {
        int x, y;
        const char* flag;
    }; // flag null: the press hits nothing
    // clang-format off
    const Case cases[] = {
        { 47,  30, nullptr },  // label column
        { 0,   80, nullptr },
        { 48,  30, "b0" },     // first pixel of column 0
        { 76,  30, "b0" },     // last pixel of column 0 (76.67 starts column 1)
        { 77,  30, "b1" },
        { 735, 30, "b23" },    // last pixel: step 1150
        { 100, 5,  "b1" },     // the header counts with the bypass row
        { 100, 0,  "b1" },
        { 100, 54, "b1" },     // last row of the bypass cells
        { 100, 55, "s1" },     // the gap counts with the scale row
        { 100, 57, "s1" },
        { 100, 60, "s1" },
        { 735, 101, "s23" },
        { 420, 80, "s12" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        const auto before = allFlags();

        press (c.x, c.y);
        const auto after = allFlags();

        for (int i = 0; i < 2 * steps; ++i)
        {
            const auto id = i < steps ? ParamIds::degreeBypass (i) : ParamIds::degreeOn (i - steps);
            const bool shouldToggle = c.flag != nullptr && id == c.flag;
            EXPECT_EQ (after[static_cast<size_t> (i)], shouldToggle ? 1.0f - before[static_cast<size_t> (i)] : before[static_cast<size_t> (i)]) << id;
        }

        press (c.x, c.y);
        EXPECT_EQ (allFlags(), before);
    }
}

TEST_F (ScaleBar, PressesWriteWithoutGestures)
{
    testing_helpers::HostParameterLog host (processor);
    press (48, 80);

    // Stops the test if nothing was written, since the next lines read the first entry.
    ASSERT_EQ (host.writes.size(), 1u);
    EXPECT_EQ (host.writes[0].first, "s0");
    // Step 0 is out of the scale by default, so the toggle writes 1.
    EXPECT_EQ (host.writes[0].second, 1.0f);
    EXPECT_EQ (host.gestures, 0);
}

TEST_F (ScaleBar, NoteNamesRunFromTheRootOverTheWholeSemitones)
{
    struct Case
    {
        int root;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        { 4, { "E", "F", "F#", "G", "G#", "A", "A#", "B", "C", "C#", "D", "D#" } },
        { 0, { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } },
        { 11, { "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.root);
        root = c.root;
        paintedStrip();

        for (int step = 0; step < steps; ++step)
        {
            // A semitone is two steps, so step 2 takes the second name, and odd steps expect an
            // empty string: a quarter-tone cell must draw no glyphs.
            const auto expected = step % 2 == 0 ? juce::String (c.names[static_cast<size_t> (step / 2)]) : juce::String();
            const auto left = columnLeft (step);
            EXPECT_EQ (drawn->glyphsDrawnIn ({ left, 13.0f, columnWidth, 42.0f }), drawn->glyphsOf (expected)) << "bypass cell " << step;
            EXPECT_EQ (drawn->glyphsDrawnIn ({ left, 60.0f, columnWidth, 42.0f }), drawn->glyphsOf (expected)) << "scale cell " << step;
            // Unlike the note names, the header labels odd steps too, up to 1150 for step 23.
            EXPECT_EQ (drawn->glyphsDrawnIn ({ left, 0.0f, columnWidth, 13.0f }), drawn->glyphsOf (juce::String (50 * step))) << "header " << step;
        }

        EXPECT_EQ (drawn->glyphsDrawnIn ({ 0.0f, 13.0f, 48.0f, 42.0f }), drawn->glyphsOf ("Bypass"));
        EXPECT_EQ (drawn->glyphsDrawnIn ({ 0.0f, 60.0f, 48.0f, 42.0f }), drawn->glyphsOf ("Scale"));
    }
}

TEST_F (ScaleBar, CellsShowTheirFlagsInTheirOwnColours)
{
    // Default grid: steps 2, 6, 10, 13, 16, 20 and 23 in the scale, nothing bypassed.
    testing_helpers::setParameter (processor, "b6", 1.0f); // bypassed and in the scale
    testing_helpers::setParameter (processor, "b7", 1.0f); // bypassed only

    const auto image = paintedStrip();

    // Sample away from the centred note names and the rounded corners.
    auto bypassPixel = [&] (int step)
    {
        return image.getPixelAt (static_cast<int> (columnLeft (step)) + 5, 18);
    };
    auto scalePixel = [&] (int step)
    {
        return image.getPixelAt (static_cast<int> (columnLeft (step)) + 5, 65);
    };

    struct Case
    {
        int step;
        juce::Colour bypass, scale;
    };
    // clang-format off
    const Case cases[] = {
        { 0,  cellOffColour,  cellOffColour },
        { 2,  cellOffColour,  scaleOnColour },
        { 6,  bypassOnColour, scaleOnColour },
        { 7,  bypassOnColour, cellOffColour },
        { 23, cellOffColour,  scaleOnColour },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.step);
        EXPECT_EQ (bypassPixel (c.step), c.bypass);
        EXPECT_EQ (scalePixel (c.step), c.scale);
    }

    // No background: the label column, the gap between the rows and the gaps between cells stay clear.
    EXPECT_EQ (image.getPixelAt (20, 5).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (200, 57).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (static_cast<int> (columnLeft (12)), 30).getAlpha(), 0);
}
