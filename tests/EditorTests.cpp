/*
 * Opens the plugin's editor on a real processor and checks layout, control bindings, the meter's
 * smoothing and the painted pixels. A fixture owns the processor, the editor and a small accessor
 * that reaches the editor's inner controls. Tests push values into the processor's parameters and
 * meter fields, run the timer callback by hand, and read the controls or a snapshot back. The
 * snapshot has one image pixel per window pixel, so probes use window coordinates. The needle's
 * position follows the meter gradually, through ticks, while its colour and the note name follow
 * the processor's fields without one.
 */
#include "TestHelpers.h"

#include "catalogue/MaqamCatalogue.h"
#include "editor/Palette.h"
#include "editor/ZelkEditor.h"

#include <gtest/gtest.h>

#include <cmath>

// Holds only a reference to the editor, so it must be dropped before the editor is destroyed. The
// accessors hand back the live members: a test that assigns through smoothedCents() moves the
// needle at the next paint without a tick.
struct ZelkEditorTestAccess
{
    ZelkEditor& editor;

    juce::Slider& correctionKnob() { return editor.correctionKnob; }
    juce::Slider& vibratoKnob() { return editor.vibratoKnob; }
    juce::Slider& speedKnob() { return editor.speedKnob; }
    juce::Slider& tuningSlider() { return editor.tuningSlider; }
    juce::ComboBox& rootBox() { return editor.rootBox; }
    juce::ComboBox& maqamBox() { return editor.maqamBox; }
    juce::TextButton& lowLatencyButton() { return editor.lowLatencyButton; }
    juce::TextButton& languageButton() { return editor.languageButton; }
    juce::Label& titleLabel() { return editor.titleLabel; }
    juce::Label& infoLabel() { return editor.infoLabel; }
    juce::Label& correctionCaption() { return editor.correctionCaption; }
    juce::Label& vibratoCaption() { return editor.vibratoCaption; }
    juce::Label& speedCaption() { return editor.speedCaption; }
    juce::Label& rootCaption() { return editor.rootCaption; }
    juce::Label& scaleCaption() { return editor.scaleCaption; }
    // The bar is held through a pointer that could be null; the layout test checks for that before
    // using it.
    juce::Component* scaleBar() { return editor.scaleBar.get(); }

    float& smoothedCents() { return editor.smoothedCents; }
    // Runs one timer step directly, since no message loop runs in these tests to fire it. That
    // makes the number of steps exact.
    void tick() { editor.timerCallback(); }
    bool timerRunning() const { return editor.isTimerRunning(); }
    int timerInterval() const { return editor.getTimerInterval(); }
};

namespace
{
    using testing_helpers::getParameter;
    using testing_helpers::setParameter;

    constexpr float pi = juce::MathConstants<float>::pi;

    // Where the meter's design space lands in the window: its rectangle starts at (12, 48).
    constexpr float meterLeft = 12.0f;
    constexpr int needleRow = 88; // clear of the arc, the ticks and their labels

    const juce::Colour meterFrameFill { 0xff080a0e };
    const juce::Colour noteBoxFill { 0xff0f2739 };
    const juce::Colour inTuneColour { 0xff45d29a };
    const juce::Colour litKeyColour { 0xff0173ca };
    const juce::Colour whiteKeyColour { 0xff123044 };
    const juce::Colour blackKeyColour { 0xff0c2032 };

    // Returns the largest difference among red, green and blue and leaves alpha out: colours that
    // differ by 2 in red and 5 in blue are 5 apart.
    int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    // A left click in the middle of the component, pressed and released there as the window
    // delivers one. (The build permits no modal loops, so no message loop can run here to
    // deliver what triggerClick posts; a parameter's change reaches its control at once on
    // the message thread.)
    static void click (juce::Component& component)
    {
        const auto centre = component.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::ModifierKeys buttons)
        {
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, buttons, 1.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, &component, &component, now, centre, now, 1, false);
        };
        // Both halves are needed: a JUCE button by default acts on the release, and only after a
        // press.
        component.mouseDown (event (juce::ModifierKeys::leftButtonModifier));
        component.mouseUp (event ({}));
    }

    juce::String describe (juce::Colour c) { return c.toDisplayString (true); }

    // What a 1-pixel line centred on a pixel edge leaves on either side: half its colour.
    juce::Colour halfOver (juce::Colour under, juce::Colour line)
    {
        return under.interpolatedWith (line, 0.5f);
    }

    // Centre of the needle in window pixels. 0 cents lands at 12 + 368 = 380 and 100 cents span
    // 328 pixels, so 30 cents gives 380 + 98.4 = 478.4. Larger values stop at 52 or 708.
    float needleCentreX (float cents)
    {
        return meterLeft + 368.0f + 328.0f * juce::jlimit (-1.0f, 1.0f, cents / 100.0f);
    }

    // Opens a new editor for each test. The member order matters: members are destroyed in
    // reverse, so the accessor goes first, then the editor, then the processor it works on. The
    // user settings guard lasts longest and is in place before the processor and editor are built.
    class EditorTest : public ::testing::Test
    {
    protected:
        void SetUp() override { openEditor(); }

        void openEditor()
        {
            // createEditor hands over ownership, which the unique_ptr takes. A null result is a
            // fatal failure, and one raised during SetUp makes GoogleTest skip the test body, so
            // no test starts without an editor.
            editor.reset (dynamic_cast<ZelkEditor*> (processor.createEditor()));
            ASSERT_NE (editor, nullptr);
            access = std::make_unique<ZelkEditorTestAccess> (ZelkEditorTestAccess { *editor });
        }

        void closeEditor()
        {
            access.reset();
            editor.reset();
        }

        juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

        // Plays the part of the audio side by writing the fields the meter reads. The smoothed
        // needle value is not touched: it moves when a test ticks or assigns it.
        void showPitch (bool hasPitch, float cents, int noteIndex)
        {
            processor.meterHasPitch = hasPitch;
            processor.meterCents = cents;
            processor.meterNoteIndex = noteIndex;
        }

        // The pixel under the needle's centre for a smoothed value.
        juce::Colour needleColourAt (float cents)
        {
            return snapshot().getPixelAt ((int) std::floor (needleCentreX (cents)), needleRow);
        }

        // The editor reads the interface-language preference; keep it away from the user's own.
        testing_helpers::ScopedUserSettings userSettings;
        ZelkProcessor processor;
        std::unique_ptr<ZelkEditor> editor;
        std::unique_ptr<ZelkEditorTestAccess> access;
    };

    TEST_F (EditorTest, HasFixedSizeAndEveryChildItsPlace)
    {
        EXPECT_EQ (editor->getWidth(), 760);
        EXPECT_EQ (editor->getHeight(), 506);
        EXPECT_FALSE (editor->isResizable());

        struct Case
        {
            const char* name;
            juce::Component* child;
            juce::Rectangle<int> bounds;
        };
        // clang-format off
        const Case cases[] {
            { "titleLabel",        &access->titleLabel(),        { 12, 12, 190, 30 } },
            { "infoLabel",         &access->infoLabel(),         { 212, 12, 352, 30 } },
            { "languageButton",    &access->languageButton(),    { 576, 15, 60, 24 } },
            { "lowLatencyButton",  &access->lowLatencyButton(),  { 640, 15, 106, 24 } },
            { "correctionCaption", &access->correctionCaption(), { 12, 234, 120, 16 } },
            { "correctionKnob",    &access->correctionKnob(),    { 18, 252, 108, 130 } },
            { "vibratoCaption",    &access->vibratoCaption(),    { 140, 234, 100, 16 } },
            { "vibratoKnob",       &access->vibratoKnob(),       { 144, 252, 92, 130 } },
            { "speedCaption",      &access->speedCaption(),      { 240, 234, 110, 16 } },
            { "speedKnob",         &access->speedKnob(),         { 244, 252, 102, 130 } },
            { "rootCaption",       &access->rootCaption(),       { 360, 234, 110, 16 } },
            { "rootBox",           &access->rootBox(),           { 364, 252, 102, 26 } },
            { "tuningSlider",      &access->tuningSlider(),      { 364, 288, 102, 26 } },
            { "scaleCaption",      &access->scaleCaption(),      { 480, 234, 268, 16 } },
            { "maqamBox",          &access->maqamBox(),          { 484, 354, 260, 26 } },
            { "scaleBar",          access->scaleBar(),           { 12, 392, 736, 102 } },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            ASSERT_NE (c.child, nullptr) << c.name;
            EXPECT_EQ (c.child->getBounds(), c.bounds) << c.name << " is at " << c.child->getBounds().toString();
            EXPECT_EQ (c.child->getParentComponent(), editor.get()) << c.name;
            EXPECT_TRUE (c.child->isVisible()) << c.name;
            // Compared by address: a child with a look-and-feel of its own could be drawn in
            // another style than the window.
            EXPECT_EQ (&c.child->getLookAndFeel(), &editor->getLookAndFeel()) << c.name;
        }

        // Nothing sits on the meter: the window paints it itself.
        const juce::Rectangle<int> meterArea (12, 48, 736, 176);
        // Walks all direct children, so a control that is not in the table above is covered too.
        for (auto* child : editor->getChildren())
            EXPECT_FALSE (child->getBounds().intersects (meterArea)) << child->getBounds().toString();
    }

    TEST_F (EditorTest, KnobsAndBarShowTheirParameters)
    {
        setParameter (processor, "amount", 42.5f);
        setParameter (processor, "vibrato", 12.0f);
        setParameter (processor, "speed", 30.0f);
        setParameter (processor, "tuning", 443.5f);

        // Angles are radians clockwise from twelve o'clock. 1.25 pi to 2.75 pi runs from lower
        // left over the top to lower right; 0 to 1.5 pi is the same 270-degree sweep begun at the
        // top. The tuning row's angles and thumb are not compared, because the loop moves on
        // before those checks.
        struct Case
        {
            const char* name;
            juce::Slider* slider;
            const char* parameterId;
            const char* suffix;
            juce::Slider::SliderStyle style;
            float startAngle, endAngle;
            juce::Colour thumb;
        };

        // clang-format off
        const Case cases[] {
            { "correction", &access->correctionKnob(), "amount",  " %",  juce::Slider::RotaryHorizontalVerticalDrag, 1.25f * pi, 2.75f * pi, Palette::goldColour },
            { "vibrato",    &access->vibratoKnob(),    "vibrato", " %",  juce::Slider::RotaryHorizontalVerticalDrag, 0.0f, 1.5f * pi, Palette::blueColour },
            { "speed",      &access->speedKnob(),      "speed",   "",    juce::Slider::RotaryHorizontalVerticalDrag, 1.25f * pi, 2.75f * pi, Palette::blueColour },
            { "tuning",     &access->tuningSlider(),   "tuning",  " Hz", juce::Slider::LinearBar, 0.0f, 0.0f, {} },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            auto& slider = *c.slider;
            auto* parameter = processor.apvts.getParameter (c.parameterId);
            ASSERT_NE (parameter, nullptr);

            EXPECT_EQ (slider.getSliderStyle(), c.style) << c.name;
            EXPECT_EQ (slider.getTextValueSuffix(), juce::String (c.suffix)) << c.name;
            // The shown text is the parameter's own text plus the suffix. Speed has an empty
            // suffix because its parameter text already carries the unit, which a separate check
            // below confirms; a suffix as well would show it twice.
            EXPECT_EQ (slider.getTextFromValue (slider.getValue()), parameter->getCurrentValueAsText() + c.suffix) << c.name;
            EXPECT_NEAR (slider.getValue(), getParameter (processor, c.parameterId), 1.0e-3) << c.name;
            EXPECT_EQ (slider.findColour (juce::Slider::textBoxTextColourId), Palette::textColour) << c.name;

            if (c.style == juce::Slider::LinearBar)
                continue;

            const auto rotary = slider.getRotaryParameters();
            EXPECT_FLOAT_EQ (rotary.startAngleRadians, c.startAngle) << c.name;
            EXPECT_FLOAT_EQ (rotary.endAngleRadians, c.endAngle) << c.name;
            EXPECT_TRUE (rotary.stopAtEnd) << c.name;
            EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow) << c.name;
            EXPECT_TRUE (slider.isTextBoxEditable()) << c.name;
            EXPECT_EQ (slider.getTextBoxWidth(), 74) << c.name;
            EXPECT_EQ (slider.getTextBoxHeight(), 18) << c.name;
            EXPECT_EQ (slider.findColour (juce::Slider::thumbColourId), c.thumb) << c.name;
            EXPECT_EQ (slider.findColour (juce::Slider::textBoxBackgroundColourId), juce::Colour (0x00000000)) << c.name;
            // Absent and false count alike here, so only the correction knob has to carry the
            // property.
            EXPECT_EQ ((bool) slider.getProperties().getWithDefault ("goldArc", false), c.slider == &access->correctionKnob()) << c.name;
        }

        EXPECT_TRUE (access->speedKnob().getTextFromValue (access->speedKnob().getValue()).endsWith (" ms"));
        EXPECT_EQ (access->tuningSlider().findColour (juce::Slider::trackColourId), Palette::controlFillColour);
        EXPECT_EQ (access->tuningSlider().findColour (juce::Slider::backgroundColourId), Palette::controlFillColour);

        // Turning a knob reaches the parameter.
        access->correctionKnob().setValue (64.0, juce::sendNotificationSync);
        // The synchronous notification above runs the listeners before setValue returns, so the
        // parameter can be read at once.
        EXPECT_NEAR (getParameter (processor, "amount"), 64.0f, 1.0e-3f);
    }

    TEST_F (EditorTest, RootChooserListsTheNoteNamesAndFollowsItsParameter)
    {
        auto& rootBox = access->rootBox();
        ASSERT_EQ (rootBox.getNumItems(), 12);

        for (int i = 0; i < 12; ++i)
        {
            // Item ids start at 1 because a JUCE combo box uses id 0 for no selection. Root value
            // r therefore pairs with id r + 1: 4 (E) with 5, 9 (A) with 10.
            EXPECT_EQ (rootBox.getItemId (i), i + 1);
            EXPECT_EQ (rootBox.getItemText (i), juce::String (noteNames[(size_t) i]));
        }

        EXPECT_EQ (rootBox.getSelectedId(), 5) << "the default root is E";

        setParameter (processor, "root", 9.0f);
        EXPECT_EQ (rootBox.getSelectedId(), 10);

        rootBox.setSelectedId (2, juce::sendNotificationSync);
        EXPECT_NEAR (getParameter (processor, "root"), 1.0f, 1.0e-6f);
    }

    TEST_F (EditorTest, LabelsAndButtonsCarryTheirTextsAndColours)
    {
        struct Case
        {
            const char* name;
            juce::Label* label;
            juce::String text;
            juce::Colour colour;
            float height;
            bool bold;
            juce::Justification justification;
        };
        // clang-format off
        const Case cases[] {
            { "title",      &access->titleLabel(),        "Velmaro", Palette::textColour, 18.0f, true, juce::Justification::centredLeft },
            { "info",       &access->infoLabel(),         juce::String ("v1.4.3  |  ") + VELMARO_MAKER_CREDIT, Palette::dimTextColour, 11.5f, false, juce::Justification::centredRight },
            { "correction", &access->correctionCaption(), "Correction",   Palette::captionColour, 12.5f, false, juce::Justification::centred },
            { "vibrato",    &access->vibratoCaption(),    "Vibrato",      Palette::captionColour, 12.5f, false, juce::Justification::centred },
            { "speed",      &access->speedCaption(),      "Retune Speed", Palette::captionColour, 12.5f, false, juce::Justification::centred },
            { "root",       &access->rootCaption(),       "Root Note",    Palette::captionColour, 12.5f, false, juce::Justification::centred },
            { "scale",      &access->scaleCaption(),      "Scale",        Palette::captionColour, 12.5f, false, juce::Justification::centred },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            EXPECT_EQ (c.label->getText(), c.text) << c.name;
            EXPECT_EQ (c.label->findColour (juce::Label::textColourId), c.colour) << c.name;
            EXPECT_FLOAT_EQ (c.label->getFont().getHeight(), c.height) << c.name;
            EXPECT_EQ (c.label->getFont().isBold(), c.bold) << c.name;
            EXPECT_EQ (c.label->getJustificationType(), c.justification) << c.name;
        }

        // The info row above builds its expected text from the same macro, so it would pass with
        // any credit; this pins the text itself.
        EXPECT_EQ (juce::String (VELMARO_MAKER_CREDIT), "Dorvani Audio");

        auto& lowLatency = access->lowLatencyButton();
        EXPECT_EQ (lowLatency.getButtonText(), "Low Latency");
        EXPECT_TRUE (lowLatency.getClickingTogglesState());
        EXPECT_EQ (lowLatency.getTooltip(), "Low-latency mode for live monitoring (a little less clean, much less delay)");
        EXPECT_EQ (lowLatency.findColour (juce::TextButton::buttonColourId), Palette::controlFillColour);
        EXPECT_EQ (lowLatency.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff45d29a));
        EXPECT_EQ (lowLatency.findColour (juce::TextButton::textColourOffId), Palette::dimTextColour);
        EXPECT_EQ (lowLatency.findColour (juce::TextButton::textColourOnId), juce::Colour (0xff04231a));

        auto& language = access->languageButton();
        EXPECT_EQ (language.findColour (juce::TextButton::buttonColourId), Palette::controlFillColour);
        EXPECT_EQ (language.findColour (juce::TextButton::textColourOffId), Palette::textColour);
        // Unlike the low latency button, this one does not flip a toggle state when clicked, so no
        // colours for an on state are checked.
        EXPECT_FALSE (language.getClickingTogglesState());

        EXPECT_TRUE (access->timerRunning());
        // In milliseconds, about 30 ticks a second. The smoothing works per tick, so a change here
        // also alters how fast the needle settles.
        EXPECT_EQ (access->timerInterval(), 33);
    }

    TEST_F (EditorTest, ClickingLowLatencyTogglesTheSwitch)
    {
        auto& button = access->lowLatencyButton();
        ASSERT_LT (getParameter (processor, "lowlat"), 0.5f);

        // Ending on true matters for the step after the loop: the host's write of 0 is then a real
        // change that has to reach the button.
        for (bool expectedOn : { true, false, true })
        {
            click (button);
            EXPECT_EQ (button.getToggleState(), expectedOn);
            EXPECT_EQ (getParameter (processor, "lowlat") > 0.5f, expectedOn);
        }

        // And the host's change shows on the button.
        setParameter (processor, "lowlat", 0.0f);
        EXPECT_FALSE (button.getToggleState());
    }

    // Building the controls must not write back to the parameters, since a host would take that
    // for a user's edit.
    TEST_F (EditorTest, OpeningWritesNoParameter)
    {
        // SetUp already opened an editor, so it is closed first. The recorder must be listening
        // before the controls attach to their parameters, and it is removed before it goes out of
        // scope because the processor keeps a pointer to it.
        closeEditor();

        struct Recorder : juce::AudioProcessorListener
        {
            void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.add (index); }
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
            juce::Array<int> changed;
        } recorder;

        processor.addListener (&recorder);
        openEditor();
        processor.removeListener (&recorder);

        // The message is evaluated only on failure, when the array holds at least one index.
        EXPECT_TRUE (recorder.changed.isEmpty()) << "first written parameter index " << recorder.changed[0];
    }

    TEST_F (EditorTest, TimerClosesAQuarterOfTheGapPerTick)
    {
        showPitch (true, 30.0f, 9);

        // A tick moves the value by a quarter of what remains, so the gap shrinks to 0.75 of
        // itself: from 0 towards 30 it goes 7.5, 13.125, 17.34. After 20 ticks about 0.1 is left.
        for (int n = 1; n <= 20; ++n)
        {
            access->tick();
            EXPECT_NEAR (access->smoothedCents(), 30.0f * (1.0f - std::pow (0.75f, (float) n)), 1.0e-4f) << "tick " << n;
        }

        // Without a pitch the target is the centre, whatever cents value the last note left.
        const float start = access->smoothedCents();
        showPitch (false, 30.0f, 9);

        for (int n = 1; n <= 8; ++n)
        {
            access->tick();
            EXPECT_NEAR (access->smoothedCents(), start * std::pow (0.75f, (float) n), 1.0e-4f) << "tick " << n;
        }
    }

    TEST_F (EditorTest, NeedleTurnsGreenAtTheSeventhTickAfterFiftyCentsDropToZero)
    {
        // The green zone lies below 8 cents. From 50, six ticks leave 50 * 0.75^6 = 8.90, still
        // blue, and the seventh leaves 6.67, which is green.
        access->smoothedCents() = 50.0f;
        showPitch (true, 0.0f, 4);

        for (int n = 1; n <= 7; ++n)
        {
            access->tick();
            const float cents = 50.0f * std::pow (0.75f, (float) n);
            // A wrong position would make the colour probe below miss the needle, so the test
            // stops here.
            ASSERT_NEAR (access->smoothedCents(), cents, 1.0e-4f);

            const auto expected = n < 7 ? Palette::blueColour : inTuneColour;
            const auto seen = needleColourAt (cents);
            EXPECT_EQ (seen, expected) << "tick " << n << ": " << describe (seen);
        }
    }

    TEST_F (EditorTest, ReopeningStartsTheMeterAgainAndReadsTheParameters)
    {
        // Ten ticks towards 40 reach about 37.7, so the zero read after reopening cannot come from
        // a value that never moved.
        showPitch (true, 40.0f, 2);
        for (int n = 0; n < 10; ++n)
            access->tick();
        ASSERT_GT (access->smoothedCents(), 30.0f);

        closeEditor();
        // Written while no editor exists, so the new controls can only show these values by
        // reading the parameters when they attach.
        setParameter (processor, "amount", 17.0f);
        setParameter (processor, "lowlat", 1.0f);
        openEditor();

        // The smoothed value belongs to the editor and starts at 0 again, while the processor
        // still reports a tracked pitch. That is why the needle below is green and not in the
        // colour for no pitch.
        EXPECT_EQ (access->smoothedCents(), 0.0f);
        EXPECT_NEAR (access->correctionKnob().getValue(), 17.0, 1.0e-3);
        EXPECT_TRUE (access->lowLatencyButton().getToggleState());

        // The fresh meter shows the needle at the centre, in tune, until its first tick.
        EXPECT_EQ (needleColourAt (0.0f), inTuneColour);
    }

    // One probe: a pixel in window coordinates, its expected colour and the largest difference
    // allowed in a channel, where 0 asks for equal red, green and blue.
    struct PixelCase
    {
        const char* what;
        int x, y;
        juce::Colour expected;
        int tolerance;
    };

    void expectPixels (const juce::Image& image, const std::vector<PixelCase>& cases)
    {
        for (const auto& c : cases)
        {
            const auto seen = image.getPixelAt (c.x, c.y);
            EXPECT_LE (channelDistance (seen, c.expected), c.tolerance)
                << c.what << " at (" << c.x << ", " << c.y << "): expected " << describe (c.expected) << ", saw " << describe (seen);
        }
    }

    TEST_F (EditorTest, PaintsBackgroundPanelAndDividers)
    {
        const auto image = snapshot();

        const auto panelTop = Palette::panelColour.brighter (0.06f);
        const auto panelBottom = Palette::panelColour.darker (0.1f);
        // The literals catch a changed panel colour or shade. The probes below would follow such a
        // change unnoticed, since they are derived from the same palette.
        EXPECT_EQ (panelTop, juce::Colour (0xff686a6e));
        EXPECT_EQ (panelBottom, juce::Colour (0xff56595c));

        // The gradient runs from the panel's top (y 234) to its bottom (y 384).
        auto panelAt = [&] (int y)
        {
            // Half a pixel is added because a pixel takes the gradient's colour at its centre: at
            // y 300 the share of the bottom colour is (300.5 - 234) / 150 = 0.443.
            return panelTop.interpolatedWith (panelBottom, ((float) y + 0.5f - 234.0f) / 150.0f);
        };

        // clang-format off
        std::vector<PixelCase> cases {
            { "background, top left",       3, 3,     Palette::backgroundColour, 0 },
            { "background, bottom right",   756, 502, Palette::backgroundColour, 0 },
            { "background between header and meter", 300, 45, Palette::backgroundColour, 0 },
            { "background between meter and panel",  300, 229, Palette::backgroundColour, 0 },
            { "background between panel and strip",  20, 388, Palette::backgroundColour, 0 },
            { "panel near its top",         134, 237, panelAt (237), 2 },
            { "panel near its bottom",      134, 381, panelAt (381), 2 },
            { "panel, mid-gap",             476, 300, panelAt (300), 2 },
            // The 1-pixel outline is centred on the panel's edge at x 12.
            { "panel outline, outer half",  11, 300,  halfOver (Palette::backgroundColour, Palette::outlineColour), 2 },
            { "panel outline, inner half",  12, 300,  halfOver (panelAt (300), Palette::outlineColour), 2 },
            { "meter frame",                300, 60,  meterFrameFill, 1 },
        };
        // clang-format on

        // Each divider line is 1 pixel wide and centred on a pixel edge, so it covers half of
        // the columns either side of it: x - 1 and x take the dark line, x and x + 1 the light one.
        for (int x : { 136, 355 })
        {
            // 250 and 368 lie just inside the divider's ends at 248 and 370; 246 and 371 further
            // down lie just outside.
            for (int y : { 250, 300, 368 })
            {
                const auto under = panelAt (y);
                const auto dark = halfOver (under, Palette::dividerDarkColour);
                // clang-format off
                cases.push_back ({ "divider, left of the dark line",  x - 1, y, dark, 2 });
                // This column holds the right half of the dark line and the left half of the light
                // one. The order of blending matters: the light line goes over the dark one, and
                // swapping them gives another colour.
                cases.push_back ({ "divider, between the lines",      x,     y, halfOver (dark, Palette::dividerLightColour), 2 });
                cases.push_back ({ "divider, right of the light line", x + 1, y, halfOver (under, Palette::dividerLightColour), 2 });
                cases.push_back ({ "divider, clear of the lines",     x + 3, y, under, 2 });
                // clang-format on
            }

            cases.push_back ({ "above the divider's top end (y 248)", x + 1, 246, panelAt (246), 2 });
            cases.push_back ({ "below the divider's bottom end (y 370)", x + 1, 371, panelAt (371), 2 });
        }

        expectPixels (image, cases);
    }

    // The tick columns match the needle's scale: 52 and 708 are -100 and +100 cents, 216 and 544
    // are -50 and +50, as 50 cents are 164 pixels. A tick centred on the pixel edge at 52 spans
    // 51.3 to 52.7, which covers 0.7 of column 52.
    TEST_F (EditorTest, PaintsTheMeterTicksAndTheEmptyNoteBox)
    {
        showPitch (false, 0.0f, -1);
        const auto image = snapshot();

        // Ticks are 1.4 pixels wide and centred on their x, so the column they sit in is 70 % covered.
        const auto tick = meterFrameFill.interpolatedWith (Palette::accentColour, 0.7f);

        // clang-format off
        expectPixels (image, {
            { "outer left tick",   52,  100, tick, 4 },
            { "inner left tick",   216, 135, tick, 4 },
            { "inner right tick",  544, 135, tick, 4 },
            { "outer right tick",  708, 100, tick, 4 },
            { "beside the outer left tick", 55, 100, meterFrameFill, 1 },
            { "beside the inner left tick", 219, 135, meterFrameFill, 1 },
            { "below the needle, no centre tick", 380, 142, meterFrameFill, 1 },
            { "arc at design x 300",  312, 127, Palette::accentColour, 4 },
            { "above the arc",        312, 123, meterFrameFill, 1 },
            { "below the arc",        312, 131, meterFrameFill, 1 },
            { "note box, empty",   380, 159, noteBoxFill, 0 },
            { "note box, empty, left part", 360, 159, noteBoxFill, 0 },
        });
        // clang-format on
    }

    TEST_F (EditorTest, NeedlePositionAndColourFollowPitchAndSmoothedValue)
    {
        // The smoothed value alone places the needle, and its size is compared strictly with 8
        // cents: 8.0 is still blue, -7.9 is green. Without a pitch the accent colour wins whatever
        // the distance. Values past 100 stop at the ends of the scale.
        struct Case
        {
            const char* what;
            float smoothed;
            bool hasPitch;
            float centreX;
            juce::Colour colour;
        };

        // clang-format off
        const Case cases[] {
            { "+30 cents, tracked",         30.0f,   true,  478.4f, Palette::blueColour },
            { "-30 cents, tracked",         -30.0f,  true,  281.6f, Palette::blueColour },
            { "exactly 8 cents is blue",    8.0f,    true,  406.24f, Palette::blueColour },
            { "under 8 cents is green",     5.0f,    true,  396.4f, inTuneColour },
            { "-7.9 cents is green",        -7.9f,   true,  354.088f, inTuneColour },
            { "no pitch, accent",           -30.0f,  false, 281.6f, Palette::accentColour },
            { "no pitch near 0, accent",    2.0f,    false, 386.56f, Palette::accentColour },
            { "clamped at +100",            250.0f,  true,  708.0f, Palette::blueColour },
            { "clamped at -100",            -999.0f, true,  52.0f,  Palette::blueColour },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            ASSERT_NEAR (needleCentreX (c.smoothed), c.centreX, 1.0e-3f) << c.what;
            // Assigned directly with no tick afterwards, as a tick without a pitch would start
            // pulling the value to 0.
            access->smoothedCents() = c.smoothed;
            showPitch (c.hasPitch, c.smoothed, 4);
            const auto image = snapshot();

            // The needle is 4 wide over a 6-wide halo of its colour at alpha 0.3, both centred
            // on the needle's x: each column shows how much of either covers it.
            const int column = (int) std::floor (c.centreX);

            for (int x = column - 4; x <= column + 4; ++x)
            {
                auto coverage = [x] (float from, float to)
                {
                    // Overlap of the pixel column from x to x + 1 with a span; it is negative when
                    // they miss, hence the clamp to 0. For a centre of 478.4 the needle spans
                    // 476.4 to 480.4, so column 476 is covered by 0.6, column 480 by 0.4 and those
                    // between fully.
                    return juce::jlimit (0.0f, 1.0f, juce::jmin ((float) x + 1.0f, to) - juce::jmax ((float) x, from));
                };

                // Halo first, then the needle over it. With the centre at 478.4, column 475 meets
                // only the halo and takes 0.3 * 0.6 = 0.18 of the colour over the frame.
                const auto expected = meterFrameFill.interpolatedWith (c.colour, 0.3f * coverage (c.centreX - 3.0f, c.centreX + 3.0f))
                                          .interpolatedWith (c.colour, coverage (c.centreX - 2.0f, c.centreX + 2.0f));
                const auto seen = image.getPixelAt (x, needleRow);
                EXPECT_LE (channelDistance (seen, expected), 3)
                    << c.what << ", column " << x << ": expected " << describe (expected) << ", saw " << describe (seen);
            }

            EXPECT_EQ (image.getPixelAt (column, needleRow), c.colour) << c.what;
            EXPECT_EQ (image.getPixelAt (column, 84), c.colour) << c.what << ", top of the needle";
            EXPECT_EQ (image.getPixelAt (column, 138), c.colour) << c.what << ", bottom of the needle";
            EXPECT_LE (channelDistance (image.getPixelAt (column, 80), meterFrameFill), 1) << c.what << ", above the needle";
        }

        // 0x4c is 76 of 255, or 0.298, close enough to the 0.3 used above for a tolerance of 3.
        EXPECT_EQ (Palette::blueColour.withAlpha (0.3f).getAlpha(), 0x4c);
    }

    TEST_F (EditorTest, NoteBoxNamesTheTargetOnlyWhileAPitchIsTracked)
    {
        // Counts light pixels inside the box. Its fill reaches a brightness of only about 0.22
        // (0x39 of 255), so what exceeds 0.6 comes from the text. The first row, 145, lies below
        // the needle, whose green is bright enough to be counted.
        auto brightPixelsInNoteBox = [this]
        {
            const auto image = snapshot();
            int count = 0;
            for (int y = 145; y < 174; ++y)
                for (int x = 348; x < 413; ++x)
                    if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                        ++count;
            return count;
        };

        // The last row matters because the processor keeps the last note index through silence;
        // the box has to look at the pitch flag as well.
        struct Case
        {
            const char* what;
            bool hasPitch;
            int noteIndex;
            bool named;
        };
        // clang-format off
        const Case cases[] {
            { "tracked, note E",        true,  4,  true },
            { "tracked, note B",        true,  11, true },
            { "tracked, no note yet",   true,  -1, false },
            { "not tracked, note kept", false, 4,  false },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            showPitch (c.hasPitch, 0.0f, c.noteIndex);
            EXPECT_EQ (brightPixelsInNoteBox() > 10, c.named) << c.what;
        }
    }

    // Two grid steps make a semitone, so an even step lights pitch class (root + step / 2) mod 12
    // and an odd one falls between keys. On E (4), step 16 gives 4 + 8 = 12, which wraps to 0, C;
    // step 13 lights nothing.
    TEST_F (EditorTest, KeyboardLightsTheWholeStepsAboveTheRoot)
    {
        // Keyboard at (484, 254, 260, 92): white keys 260 / 7 apart; black keys 0.62 of its height.
        constexpr float keyboardX = 484.0f, keyWidth = 260.0f / 7.0f;
        // Black keys end at 254 + 0.62 * 92, about 311, so row 330 crosses only white keys and row
        // 280 cuts through the black ones.
        constexpr int whiteRow = 330, blackRow = 280;
        constexpr int whitePitchClasses[] { 0, 2, 4, 5, 7, 9, 11 };
        // Positions of the white keys with a black key to their right; 2 (E) and 6 (B) have none.
        constexpr int blackAfterWhite[] { 0, 1, 3, 4, 5 };

        struct Case
        {
            const char* what;
            int rootId;
            std::vector<int> steps;
            std::vector<int> lit;
        };
        // clang-format off
        const Case cases[] {
            // Default grid (Sikah): steps 13 and 23 are quarter tones and light nothing.
            { "root E, default grid",      5, { 2, 6, 10, 13, 16, 20, 23 }, { 5, 7, 9, 0, 2 } },
            { "root C, whole major scale", 1, { 0, 4, 8, 10, 14, 18, 22 }, { 0, 2, 4, 5, 7, 9, 11 } },
            { "root A, black keys",        10, { 2, 8, 18 },               { 10, 1, 6 } },
            { "no selection is root C",    0, { 2, 6 },                    { 1, 3 } },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            // Clears the whole grid first, as the defaults or the previous case leave steps on.
            for (int step = 0; step < 24; ++step)
                setParameter (processor, ParamIds::degreeOn (step), 0.0f);
            for (int step : c.steps)
                setParameter (processor, ParamIds::degreeOn (step), 1.0f);

            // Without a notification the root parameter keeps its value, so the keyboard is shown
            // to follow the chooser itself. It also permits id 0, which no root value pairs with.
            access->rootBox().setSelectedId (c.rootId, juce::dontSendNotification);
            const auto image = snapshot();

            auto isLit = [&] (int pitchClass)
            {
                return std::find (c.lit.begin(), c.lit.end(), pitchClass) != c.lit.end();
            };

            for (int i = 0; i < 7; ++i)
            {
                const int x = (int) (keyboardX + ((float) i + 0.5f) * keyWidth);
                const int pitchClass = whitePitchClasses[i];
                EXPECT_EQ (image.getPixelAt (x, whiteRow), isLit (pitchClass) ? litKeyColour : whiteKeyColour)
                    << c.what << ", white key " << noteNames[(size_t) pitchClass];
            }

            for (int j : blackAfterWhite)
            {
                // The probe sits on the boundary after white key j. For j = 0 that is 484 + 37.1,
                // so x is 521, on C#, one pitch class above C.
                const int x = (int) (keyboardX + (float) (j + 1) * keyWidth);
                const int pitchClass = whitePitchClasses[j] + 1;
                EXPECT_EQ (image.getPixelAt (x, blackRow), isLit (pitchClass) ? litKeyColour : blackKeyColour)
                    << c.what << ", black key " << noteNames[(size_t) pitchClass];
            }
        }
    }

    TEST_F (EditorTest, OnlyTheCorrectionKnobDrawsAValueArc)
    {
        setParameter (processor, "amount", 100.0f);
        setParameter (processor, "vibrato", 100.0f);
        setParameter (processor, "speed", 100.0f);
        const auto image = snapshot();

        struct Case
        {
            const char* what;
            juce::Slider* knob;
            bool hasArc;
        };
        // clang-format off
        const Case cases[] {
            { "correction", &access->correctionKnob(), true },
            { "vibrato",    &access->vibratoKnob(),    false },
            { "speed",      &access->speedKnob(),      false },
        };
        // clang-format on

        for (const auto& c : cases)
        {
            // The knob's drawing area, inset by 4 as the look-and-feel does.
            const auto knobArea = c.knob->getLookAndFeel().getSliderLayout (*c.knob).sliderBounds.toFloat().reduced (4.0f) + c.knob->getPosition().toFloat();
            // The layout is in the knob's own coordinates, and adding its position moves it into
            // the window's, where the snapshot is probed. The probe sits one pixel inside the top
            // of the largest circle that fits the area.
            const auto radius = juce::jmin (knobArea.getWidth(), knobArea.getHeight()) / 2.0f;
            const auto centre = knobArea.getCentre();

            // At full scale the arc passes twelve o'clock on every knob's range.
            const auto top = image.getPixelAt ((int) centre.x, (int) (centre.y - radius + 1.0f));
            const auto thumb = c.knob->findColour (juce::Slider::thumbColourId);

            // The limits 4 and 40 leave a gap between them, so a half-covered or tinted pixel
            // meets neither expectation.
            if (c.hasArc)
                EXPECT_LE (channelDistance (top, thumb), 4) << c.what << ": " << describe (top);
            else
                EXPECT_GT (channelDistance (top, thumb), 40) << c.what << ": " << describe (top);
        }
    }

    TEST_F (EditorTest, WritesAPictureOfTheWindow)
    {
        showPitch (true, 23.0f, 4);
        // After 40 ticks the needle is within 0.001 cents of 23, so the picture shows it settled.
        for (int n = 0; n < 40; ++n)
            access->tick();

        const juce::File folder (VELMARO_TEST_ARTEFACTS);
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const auto file = folder.getChildFile ("editor.png");
        // A JUCE file stream opened on an existing file appends to it, so an earlier picture has
        // to go first or the new one would sit behind it.
        file.deleteFile();

        {
            // The inner scope closes the stream, which writes out what it still buffers, before
            // the file is read back.
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk());
            juce::PNGImageFormat png;
            ASSERT_TRUE (png.writeImageToStream (snapshot(), stream));
        }

        const auto written = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (written.getWidth(), 760);
        EXPECT_EQ (written.getHeight(), 506);
    }
}
