#pragma once

#include "engine/Parameters.h"
#include "engine/ZelkProcessor.h"

#include <functional>
#include <vector>

namespace testing_helpers
{
    // Signals
    std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude = 0.5f, double phase = 0.0);
    // Sum of harmonics 1..amplitudes.size() with the given amplitudes (index 0 = fundamental).
    std::vector<float> harmonicTone (double frequency, double sampleRate, int numSamples, const std::vector<float>& amplitudes);
    double centsBetween (double frequency, double reference);

    // A frequency estimate that knows nothing of the engine: the peak of a Hann-windowed DFT
    // searched around a guess, refined by golden-section search on the magnitude.
    double estimateFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

    // Runs check once on each instruction set that the engine's hot loops can use on this machine
    // and build, with SCOPED_TRACE naming it, then returns to the best one.
    void onEveryInstructionSet (const std::function<void()>& check);

    // Parameters, written as a host would (normalised through the parameter object).
    void setParameter (ZelkProcessor& processor, const juce::String& id, float realValue);
    float getParameter (ZelkProcessor& processor, const juce::String& id);
    void setScaleSteps (ZelkProcessor& processor, std::initializer_list<int> steps);

    // Runs the processor over a mono signal in blocks of blockSize on numChannels channels,
    // returning channel 0 of the output. The processor must be prepared.
    std::vector<float> render (ZelkProcessor& processor, const std::vector<float>& input, int blockSize, int numChannels = 2);

    // A processor prepared at the rate with the given block size.
    std::unique_ptr<ZelkProcessor> makePreparedProcessor (double sampleRate, int blockSize = 512);

    // Bit-for-bit checks of floating-point values, said as such.
    template <typename Value>
    bool exactlyEqual (Value a, Value b)
    {
        return std::equal_to<Value> {}(a, b);
    }

    // Largest absolute sample-to-sample step.
    float largestStep (const float* samples, int numSamples);

    // Gives the product an empty per-user application-data folder for its lifetime, so tests
    // never touch the real user's settings, and makes the module forget its cached interface
    // language on the way in and on the way out.
    class ScopedUserSettings
    {
    public:
        ScopedUserSettings();
        ~ScopedUserSettings();

        // The per-user application-data folder the product sees meanwhile.
        const juce::File& applicationData() const { return applicationDataFolder; }

    private:
#if JUCE_WINDOWS
        // Windows finds the folder through the user's profile, which a process cannot move:
        // the product's own folder in it is put aside instead, by one test process at a time.
        juce::InterProcessLock lock { "VelmaroTestsUserSettings" };
        juce::File productFolder, putAside;
#else
        juce::File home;
        juce::String previousHome;
        bool hadHome = false;
#endif
        juce::File applicationDataFolder;

        JUCE_DECLARE_NON_COPYABLE (ScopedUserSettings)
    };

    // The glyph number a character has in the typeface by itself, -1 when it has none. Glyph
    // numbers are the framework's: characters for JUCE 7's Linux typefaces, the font's glyph
    // indices on Windows and on JUCE 8.
    int glyphNumberOf (juce::Typeface& typeface, juce::juce_wchar character);

    // A software renderer that also notes every glyph it draws, in the coordinates of the
    // component painted (not of its children). glyphsOf gives the numbers a text has in the
    // typeface that drew, so tests compare like with like.
    struct DrawnGlyph
    {
        int glyph;
        juce::Point<float> origin;
        juce::Typeface::Ptr typeface;
        juce::Font font;
    };

    // A glyph's outline, normalised to a font height of 1, as the font draws it.
    juce::Path outlineOf (const DrawnGlyph& glyph);

    class GlyphRecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

#if JUCE_MAJOR_VERSION >= 8
        void drawGlyphs (juce::Span<const uint16_t> glyphNumbers, juce::Span<const juce::Point<float>> positions,
                         const juce::AffineTransform& transform) override;
#else
        void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override;
#endif

        // The glyph numbers whose origins lie inside the area, from left to right, in hex; only
        // those it keeps when keep is given, each by the number nameOf gives when given.
        juce::String glyphsDrawnIn (juce::Rectangle<float> area, const std::function<bool (const DrawnGlyph&)>& keep = nullptr,
                                    const std::function<int (const DrawnGlyph&)>& nameOf = nullptr) const;

        // The glyph numbers the characters of a visual-order text have in the typeface of the
        // first glyph drawn, in hex: those a line of them draws, with no shaping. JUCE 8 draws
        // a glyph for a space, JUCE 7 none.
        juce::String glyphsOf (const juce::String& visualText) const;

        std::vector<DrawnGlyph> glyphs;

        // When set, only the glyphs it accepts (by their place in drawing order) are drawn;
        // all are noted all the same. Lets a test see one letter's ink alone.
        std::function<bool (size_t glyphIndex)> drawsGlyph;
    };

    // What a host hears from the processor while the log lives: every value change (id and
    // normalised value) and every change gesture, in order.
    class HostParameterLog : private juce::AudioProcessorListener
    {
    public:
        explicit HostParameterLog (ZelkProcessor& processor);
        ~HostParameterLog() override;

        std::vector<std::pair<juce::String, float>> writes;
        int gestures = 0;

    private:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }

        ZelkProcessor& processor;

        JUCE_DECLARE_NON_COPYABLE (HostParameterLog)
    };
}
