/*
 * Calls the look-and-feel's drawing methods directly on cleared off-screen images and samples
 * single pixels, so no window is needed. The fixture owns one slider and one combo box; drawKnob
 * and drawCombo set them up, paint and return the image, which expectPixels or a direct lookup
 * then compares with an expected colour. Untouched pixels stay fully transparent, which is how the
 * tests tell "not drawn" from "drawn dark". The probe coordinates are worked out by hand from the
 * image sizes, so a change to the geometry means recalculating them.
 */
#include "TestHelpers.h"

#include "editor/Palette.h"
#include "editor/ZelkLNF.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr float pi = juce::MathConstants<float>::pi;
    // Angles run clockwise from twelve o'clock. 1.25 pi is 225 degrees, down to the left; 2.75 pi
    // is 495, that is 135 after a full turn, down to the right. The sweep is 270 degrees, with its
    // middle at 2 pi, straight up.
    constexpr float knobStart = 1.25f * pi;
    constexpr float knobEnd = 2.75f * pi;

    const juce::Colour discColour { 0xff0a0b0d };
    const juce::Colour highlightColour { 0xff474950 };
    const juce::Colour shadowColour { 0xff1e1f23 };
    const juce::Colour pointerColour { 0xff8bd0e0 };

    // Returns the largest difference in one channel, not a sum. From highlightColour to
    // shadowColour the differences are 41, 42, 45 and 0, so the result is 45. Alpha counts too, so
    // a transparent pixel is 255 away from an opaque one even where the RGB values match.
    int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()),
                           std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
    }

    struct PixelCase
    {
        const char* what;
        int x, y;
        juce::Colour expected;
        // Largest channel difference accepted. 0 demands the exact colour; higher values leave
        // room for blended edges and gradient rounding.
        int tolerance;
    };

    // Uses EXPECT, so one run reports each wrong pixel. Keep the probes inside the image: JUCE
    // returns transparent for points outside it, which would satisfy a case that expects nothing
    // drawn.
    void expectPixels (const juce::Image& image, std::initializer_list<PixelCase> cases, const juce::String& context)
    {
        for (const auto& c : cases)
        {
            const auto seen = image.getPixelAt (c.x, c.y);
            EXPECT_LE (channelDistance (seen, c.expected), c.tolerance)
                << context << ", " << c.what << " at (" << c.x << ", " << c.y << "): expected "
                << c.expected.toDisplayString (true) << ", saw " << seen.toDisplayString (true);
        }
    }

    class LookAndFeelTest : public ::testing::Test
    {
    protected:
        LookAndFeelTest()
        {
            knob.setLookAndFeel (&lnf);
            knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            knob.setColour (juce::Slider::thumbColourId, Palette::goldColour);
            box.setLookAndFeel (&lnf);
        }

        // JUCE wants a look-and-feel released by its components before it is destroyed.
        ~LookAndFeelTest() override
        {
            knob.setLookAndFeel (nullptr);
            box.setLookAndFeel (nullptr);
        }

        // The position is the 0 to 1 proportion that JUCE hands to drawRotarySlider, not a slider
        // value. goldArc is written on each call, so a setting from an earlier drawing in the same
        // test cannot linger.
        juce::Image drawKnob (int width, int height, float position, bool goldArc,
                              float start = knobStart, float end = knobEnd)
        {
            knob.getProperties().set ("goldArc", goldArc);
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            lnf.drawRotarySlider (g, 0, 0, width, height, position, start, end, knob);
            return image;
        }

        juce::Image drawCombo (int width, int height)
        {
            // The box gets the same size as the image, so the result is the same whether the
            // drawing code uses its arguments or the box's own bounds.
            box.setSize (width, height);
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            lnf.drawComboBox (g, width, height, false, 0, 0, width, height, box);
            return image;
        }

        // Declared before the components so that it is destroyed after them, since members are
        // destroyed in reverse order.
        ZelkLNF lnf;
        juce::Slider knob;
        juce::ComboBox box;
    };

    TEST_F (LookAndFeelTest, RecoloursCombosMenusAndTextBoxes)
    {
        struct Case
        {
            const char* what;
            int id;
            juce::Colour colour;
        };
        // clang-format off
        const Case cases[] {
            { "combo background",      juce::ComboBox::backgroundColourId,              Palette::panelColour },
            { "combo text",            juce::ComboBox::textColourId,                    Palette::textColour },
            { "combo outline",         juce::ComboBox::outlineColourId,                 Palette::outlineColour },
            { "combo arrow",           juce::ComboBox::arrowColourId,                   Palette::dimTextColour },
            { "menu background",       juce::PopupMenu::backgroundColourId,             Palette::panelColour },
            { "menu text",             juce::PopupMenu::textColourId,                   Palette::textColour },
            { "menu highlight",        juce::PopupMenu::highlightedBackgroundColourId,  Palette::accentColour },
            { "slider text box text",  juce::Slider::textBoxTextColourId,               Palette::textColour },
            { "slider text box outline", juce::Slider::textBoxOutlineColourId,          juce::Colour (0x00000000) },
        };
        // clang-format on

        for (const auto& c : cases)
            EXPECT_EQ (lnf.findColour (c.id), c.colour) << c.what;

        // Everything else keeps the stock dark scheme.
        const juce::LookAndFeel_V4 stock;
        // Compared with a newly built LookAndFeel_V4 instead of fixed values, so a change in
        // JUCE's own defaults does not fail the test. Two ids stand as samples for the rest.
        EXPECT_EQ (lnf.findColour (juce::TextButton::buttonColourId), stock.findColour (juce::TextButton::buttonColourId));
        EXPECT_EQ (lnf.findColour (juce::Label::textColourId), stock.findColour (juce::Label::textColourId));
    }

    // A 100 x 100 knob area: centre (50, 50), R = 46, arc radius 45, disc radius 43, knob radius 40.
    TEST_F (LookAndFeelTest, KnobGeometryInASquareArea)
    {
        const auto image = drawKnob (100, 100, 0.5f, true);

        // Body shades are given as distance over 54 from highlight to shadow. 24.5 / 54 is about
        // 0.45 and takes red from 71 to about 52; 52.5 / 54 is about 0.97 and takes it to about
        // 31. Rows 12 and 88 are both darker than row 36, so the shading spreads from there both
        // upwards and downwards.
        const auto bodyNearTop = highlightColour.interpolatedWith (shadowColour, 1.0f / 54.0f);
        const auto bodyNearBottom = highlightColour.interpolatedWith (shadowColour, 52.5f / 54.0f);

        // clang-format off
        expectPixels (image, {
            // Mid-range points straight up: the pointer runs from 17.6 to 36 out from the centre.
            { "pointer, inner part",         50, 31, pointerColour, 4 },
            { "pointer, outer part",         50, 15, pointerColour, 4 },
            { "body inside the pointer's start", 50, 35, highlightColour.interpolatedWith (shadowColour, 1.5f / 54.0f), 6 },
            { "body beyond the pointer's tip",   50, 12, highlightColour.interpolatedWith (shadowColour, 24.5f / 54.0f), 6 },
            { "gradient start, beside the pointer", 54, 36, bodyNearTop, 4 },
            { "gradient end",                50, 88, bodyNearBottom, 4 },
            { "disc, right",                 91, 50, discColour, 2 },
            { "disc, below",                 50, 91, discColour, 2 },
            { "arc at the left, radius 45",  5, 50, Palette::goldColour, 6 },
            { "arc ends at twelve o'clock",  60, 5, juce::Colour (0x00000000), 2 },
            { "no arc at six o'clock",       50, 95, juce::Colour (0x00000000), 0 },
            { "nothing outside the arc",     1, 50, juce::Colour (0x00000000), 0 },
            { "corner untouched",            2, 2, juce::Colour (0x00000000), 0 },
        }, "value at mid-range");
        // clang-format on

        // The rim is a faint white ring on the body at radius 40.
        const auto rim = image.getPixelAt (50, 89);
        // One pixel further in on the same column. The body alone would get slightly darker from
        // row 88 to row 89, so a rise of at least 4 in green can only come from the rim.
        const auto inside = image.getPixelAt (50, 88);
        EXPECT_GE ((int) rim.getGreen() - (int) inside.getGreen(), 4) << rim.toDisplayString (true);
    }

    // Within the 270 degree sweep, nine o'clock lies at (1.5 - 1.25) / 1.5 = 1/6, twelve at 1/2
    // and three o'clock at 5/6. Position 0.5 therefore lights only the left probe, and 1.0 lights
    // all three.
    TEST_F (LookAndFeelTest, ValueArcOnlyWhereGoldArcIsSet)
    {
        struct Case
        {
            const char* what;
            float position;
            bool goldArc;
            bool arcAtLeft;
            bool arcAtTop;
            bool arcAtRight;
        };
        // clang-format off
        const Case cases[] {
            { "gold arc at full scale",      1.0f, true,  true,  true,  true },
            { "gold arc at mid-range",       0.5f, true,  true,  false, false },
            { "gold arc at the minimum",     0.0f, true,  false, false, false },
            { "without goldArc, full scale", 1.0f, false, false, false, false },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            const auto image = drawKnob (100, 100, c.position, c.goldArc);

            // Points on the arc's radius (45) at nine, just past twelve, and three o'clock.
            struct Probe
            {
                const char* where;
                int x, y;
                bool lit;
            };
            // The top probe sits a little to the right of twelve, so an arc that stops exactly at
            // mid-range leaves it clear. Its pixel centre is 10.5 across and 43.5 up from the
            // middle, about 44.7 out and so on the arc.
            const Probe probes[] { { "nine o'clock", 5, 50, c.arcAtLeft }, { "past twelve", 60, 6, c.arcAtTop }, { "three o'clock", 95, 50, c.arcAtRight } };

            for (const auto& p : probes)
            {
                const auto seen = image.getPixelAt (p.x, p.y);
                // A lit point may differ slightly through blending, but an unlit one must have
                // alpha 0, so even a faint trace of an arc fails.
                if (p.lit)
                    EXPECT_LE (channelDistance (seen, Palette::goldColour), 6) << c.what << ", " << p.where;
                else
                    EXPECT_EQ (seen.getAlpha(), 0) << c.what << ", " << p.where << ": " << seen.toDisplayString (true);
            }

            // At the minimum the arc is empty: not even a dot at its start, down to the left.
            if (c.position <= 0.0f)
            {
                // Scans the whole image because a rounded line cap on an empty arc could leave a
                // dot away from the three probes. The loose limit of 80 counts partly blended
                // pixels as well.
                int goldPixels = 0;
                for (int y = 0; y < image.getHeight(); ++y)
                    for (int x = 0; x < image.getWidth(); ++x)
                        if (channelDistance (image.getPixelAt (x, y), Palette::goldColour) < 80)
                            ++goldPixels;
                EXPECT_EQ (goldPixels, 0) << c.what;
            }
        }

        // Absent counts as false.
        knob.getProperties().remove ("goldArc");
        // Drawn by hand because drawKnob would set the property again. Full scale is used since
        // the left probe would then be lit if the arc were drawn.
        juce::Image image (juce::Image::ARGB, 100, 100, true);
        {
            // The braces end the graphics context before the pixel is read, so the drawing is
            // finished by then.
            juce::Graphics g (image);
            lnf.drawRotarySlider (g, 0, 0, 100, 100, 1.0f, knobStart, knobEnd, knob);
        }
        EXPECT_EQ (image.getPixelAt (5, 50).getAlpha(), 0);
    }

    TEST_F (LookAndFeelTest, ValueArcTakesTheSlidersThumbColour)
    {
        // Replaces the gold set in the fixture's constructor, so a pass here shows that the arc's
        // colour is read from the slider and not fixed in the look-and-feel.
        knob.setColour (juce::Slider::thumbColourId, Palette::blueColour);
        const auto image = drawKnob (100, 100, 1.0f, true);
        EXPECT_LE (channelDistance (image.getPixelAt (5, 50), Palette::blueColour), 6);
    }

    // A probe lies at x = 50 + 28 sin(a), y = 50 - 28 cos(a). At 1.25 pi both sine and cosine are
    // about -0.707, giving (30.2, 69.8) and so pixel (30, 69). The vibrato rows use another start
    // and end, which fails any drawing that assumes the usual range.
    TEST_F (LookAndFeelTest, PointerFollowsTheRotaryRange)
    {
        struct Case
        {
            const char* what;
            float position;
            float start, end;
            int x, y;
        };
        // clang-format off
        const Case cases[] {
            // 0.7 K = 28 pixels out from (50, 50), in the pointer's direction.
            { "minimum points down to the left", 0.0f, knobStart, knobEnd, 30, 69 },
            { "maximum points down to the right", 1.0f, knobStart, knobEnd, 69, 69 },
            { "middle points straight up",        0.5f, knobStart, knobEnd, 50, 22 },
            { "vibrato range starts at twelve",   0.0f, 0.0f, 1.5f * pi, 50, 22 },
            { "vibrato range ends at nine",       1.0f, 0.0f, 1.5f * pi, 22, 50 },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            // goldArc is off, so only the pointer and the knob's own shades can reach the probes.
            const auto image = drawKnob (100, 100, c.position, false, c.start, c.end);
            const auto seen = image.getPixelAt (c.x, c.y);
            EXPECT_LE (channelDistance (seen, pointerColour), 8) << c.what << ": " << seen.toDisplayString (true);

            // The opposite side of the knob carries no pointer.
            const auto opposite = image.getPixelAt (100 - c.x, 100 - c.y);
            // Catches a pointer drawn right through the centre, or a knob filled with the
            // pointer's colour. The body's red is at most 71 against the pointer's 139, so plain
            // body passes the limit of 60.
            EXPECT_GT (channelDistance (opposite, pointerColour), 60) << c.what << ", opposite side";
        }
    }

    // The disc probes at 71 and 28 lie 21 to 22 pixels from the centre, between the knob's edge at
    // 20 and the disc's at 23. Were the knob sized by the longer side, R would be 46 and the
    // probes at 80 and 19 would land on it instead of on clear pixels.
    TEST_F (LookAndFeelTest, NonSquareAreaCentresTheKnobOnItsSmallerSide)
    {
        // 100 x 60: inset area 92 x 52, centre (50, 30), R = 26, disc to 23, knob to 20.
        const auto image = drawKnob (100, 60, 0.5f, false);

        // clang-format off
        expectPixels (image, {
            { "disc, right",       71, 30, discColour, 2 },
            { "disc, left",        28, 30, discColour, 2 },
            { "clear beyond the disc, right", 80, 30, juce::Colour (0x00000000), 0 },
            { "clear beyond the disc, left",  19, 30, juce::Colour (0x00000000), 0 },
            { "pointer straight up", 50, 14, pointerColour, 8 },
        }, "100 x 60");
        // clang-format on
    }

    // Checks no pixels; the test passes when each call returns. The 4 pixel inset on each side
    // takes 8 from the size, so 0 and 1 go negative, 8 leaves nothing, and 12 and 15 leave R at 2
    // and 3.5, smaller than the 6 pixels between R and the knob's edge.
    TEST_F (LookAndFeelTest, TinyKnobAreaDrawsSafely)
    {
        for (int size : { 0, 1, 8, 12, 15 })
        {
            // Fixed at 16 x 16 so that size 0 still has a valid image to draw on.
            juce::Image image (juce::Image::ARGB, 16, 16, true);
            juce::Graphics g (image);
            knob.getProperties().set ("goldArc", true);
            lnf.drawRotarySlider (g, 0, 0, size, size, 0.5f, knobStart, knobEnd, knob);
        }
    }

    // A 100 x 30 combo box: body (0.5, 0.5, 99, 29); arrow (82, 13), (90, 13), (86, 18).
    TEST_F (LookAndFeelTest, ComboBoxBodyAndArrow)
    {
        // The half-pixel inset of the body puts a one-pixel outline exactly on the outermost rows
        // and columns, which is why 0, 29 and 99 are probed with a tolerance of only 2. The clear
        // corner shows that the rounding cuts off both fill and outline.
        const auto image = drawCombo (100, 30);

        // clang-format off
        expectPixels (image, {
            { "body",                   50, 15, Palette::controlFillColour, 0 },
            { "body left of the arrow", 79, 14, Palette::controlFillColour, 0 },
            { "body below the arrow",   86, 20, Palette::controlFillColour, 0 },
            { "arrow",                  86, 14, Palette::dimTextColour, 0 },
            { "arrow, upper left",      83, 13, Palette::dimTextColour, 40 },
            { "outline, top",           50, 0, Palette::outlineColour, 2 },
            { "outline, bottom",        50, 29, Palette::outlineColour, 2 },
            { "outline, left",          0, 15, Palette::outlineColour, 2 },
            { "outline, right",         99, 15, Palette::outlineColour, 2 },
            { "rounded corner",         0, 0, juce::Colour (0x00000000), 0 },
        }, "100 x 30");
        // clang-format on

        // The box's own colour ids do not change the body.
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::red);
        box.setColour (juce::ComboBox::arrowColourId, juce::Colours::red);
        // Colours set on a component take precedence in its findColour, so drawing code that asked
        // the box would now paint red.
        const auto recoloured = drawCombo (100, 30);
        EXPECT_EQ (recoloured.getPixelAt (50, 15), Palette::controlFillColour);
        EXPECT_EQ (recoloured.getPixelAt (86, 14), Palette::dimTextColour);
    }

    TEST_F (LookAndFeelTest, ComboBoxTextIsCentredInItsPlace)
    {
        // positionComboBoxText takes the box's size from its bounds, so these must be set first.
        // The label is placed 10 from the left, 16 from the right and 1 from top and bottom. Its
        // text is thus centred on x = 47, not on the box's own middle at 50.
        box.setBounds (0, 0, 100, 30);

        juce::Label label;
        lnf.positionComboBoxText (box, label);
        EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (10, 1, 74, 28));
        EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 15.0f);
        EXPECT_FALSE (label.getFont().isBold());

        // The box's own label is placed the same way when the box is laid out.
        box.addItem ("Sikah", 1);
        box.setSelectedId (1, juce::dontSendNotification);
        // Called directly because the bounds have not changed since setBounds, so JUCE would not
        // trigger a new layout by itself. ComboBox::resized passes its internal label to the
        // look-and-feel's positionComboBoxText.
        box.resized();

        // ComboBox gives no public access to its label, so it is looked up among the child
        // components by type.
        juce::Label* own = nullptr;
        for (auto* child : box.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                own = l;

        // Has to be an ASSERT: the checks below dereference the pointer.
        ASSERT_NE (own, nullptr);
        EXPECT_EQ (own->getBounds(), juce::Rectangle<int> (10, 1, 74, 28));
        EXPECT_EQ (own->getJustificationType(), juce::Justification::centred);
        EXPECT_FLOAT_EQ (own->getFont().getHeight(), 15.0f);
    }
}
