/*
 * Builds test tones, runs them through the processor block by block and measures what comes out,
 * so that tests can compare pitch in cents. Other helpers set parameters through the host-facing
 * path, switch the vector code in use, and record drawn glyphs or parameter changes for later
 * comparison. The settings guard and the host log undo their effect in their destructors, so their
 * lifetime has to enclose the code under test and, for the log, end before the processor's.
 */
#include "TestHelpers.h"

#include "editor/LanguagePreference.h"
#include "engine/VectorPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testing_helpers
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586;

        // Correlates the windowed signal with a cosine and a sine at any frequency, not just a bin
        // centre. The sum is not divided by n, so magnitudes compare only between equal lengths. n
        // must be at least 2, as the window divides by n - 1.
        double dftMagnitude (const float* x, int n, double frequency, double sampleRate)
        {
            double re = 0.0, im = 0.0;
            const double w = twoPi * frequency / sampleRate;
            for (int i = 0; i < n; ++i)
            {
                // Fades both ends to zero, which keeps a tone that does not fit the length from
                // leaking far across the spectrum.
                const double hann = 0.5 - 0.5 * std::cos (twoPi * i / (n - 1));
                re += hann * x[i] * std::cos (w * i);
                im -= hann * x[i] * std::sin (w * i);
            }
            return std::sqrt (re * re + im * im);
        }
    }

    std::vector<float> sine (double frequency, double sampleRate, int numSamples, float amplitude, double phase)
    {
        std::vector<float> out (static_cast<size_t> (numSamples));
        // The angle comes from the index in double precision instead of a running sum, so long
        // signals gather no phase drift.
        for (int i = 0; i < numSamples; ++i)
            out[static_cast<size_t> (i)] = amplitude * static_cast<float> (std::sin (phase + twoPi * frequency * i / sampleRate));
        return out;
    }

    std::vector<float> harmonicTone (double frequency, double sampleRate, int numSamples, const std::vector<float>& amplitudes)
    {
        std::vector<float> out (static_cast<size_t> (numSamples), 0.0f);
        for (size_t h = 0; h < amplitudes.size(); ++h)
        {
            const double f = frequency * static_cast<double> (h + 1);
            // Harmonics at or above half the rate would fold back as false tones. For a positive
            // frequency the later ones are higher still, so the loop can end: 10000 Hz at 44100
            // keeps two harmonics and drops 30000.
            if (f >= sampleRate * 0.5)
                break;
            for (int i = 0; i < numSamples; ++i)
                out[static_cast<size_t> (i)] += amplitudes[h] * static_cast<float> (std::sin (twoPi * f * i / sampleRate));
        }
        return out;
    }

    void onEveryInstructionSet (const std::function<void()>& check)
    {
        using VectorPaths::InstructionSet;
        const std::pair<InstructionSet, const char*> sets[] { { InstructionSet::plain, "plain lanes" },
                                                              { InstructionSet::sse2, "SSE2" },
                                                              { InstructionSet::avx2, "AVX2" } };
        for (const auto& [set, name] : sets)
        {
            // use returns false for a set it cannot select, and that set is skipped without
            // failing the test.
            if (! VectorPaths::use (set))
                continue;
            SCOPED_TRACE (name);
            check();
        }
        // The selection outlives this call, so it is put back for later tests. A failed ASSERT
        // inside check returns only from check and still reaches this line.
        VectorPaths::use (VectorPaths::best());
    }

    // Positive when frequency is the higher one: 440 against 220 gives 1200. Both must be above
    // zero.
    double centsBetween (double frequency, double reference)
    {
        return 1200.0 * std::log2 (frequency / reference);
    }

    double estimateFrequency (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz)
    {
        // Coarse scan at a quarter of the bin width, then golden-section refinement.
        const double binHz = sampleRate / numSamples;
        // Starting below zero lets even silence, with magnitude 0, replace it; a silent input then
        // settles near lowHz.
        double bestHz = lowHz, bestMag = -1.0;
        // The window's main peak is four bins wide, so quarter-bin steps cannot jump over it. For
        // 4410 samples at 44100 Hz a bin is 10 Hz and the step 2.5 Hz.
        for (double f = lowHz; f <= highHz; f += binHz * 0.25)
        {
            const double m = dftMagnitude (samples, numSamples, f, sampleRate);
            if (m > bestMag)
            {
                bestMag = m;
                bestHz = f;
            }
        }

        // The bracket is one bin wide around the coarse peak, so the result can lie up to half a
        // bin outside lowHz to highHz.
        double a = bestHz - binHz * 0.5, b = bestHz + binHz * 0.5;
        // With this ratio one inner point of the old bracket falls on an inner point of the new
        // one, so each round needs a single new magnitude.
        const double g = 0.6180339887498949;
        double c = b - g * (b - a), d = a + g * (b - a);
        double fc = dftMagnitude (samples, numSamples, c, sampleRate), fd = dftMagnitude (samples, numSamples, d, sampleRate);
        // Each round keeps about 0.618 of the width; after 40 rounds a 10 Hz bracket is down to
        // about 4e-8 Hz.
        for (int it = 0; it < 40; ++it)
        {
            if (fc > fd)
            {
                // The peak lies left of d. The old c and its magnitude must move to d before c is
                // computed again, or the reused value is lost.
                b = d;
                d = c;
                fd = fc;
                c = b - g * (b - a);
                fc = dftMagnitude (samples, numSamples, c, sampleRate);
            }
            else
            {
                a = c;
                c = d;
                fc = fd;
                d = a + g * (b - a);
                fd = dftMagnitude (samples, numSamples, d, sampleRate);
            }
        }
        return 0.5 * (a + b);
    }

    void setParameter (ZelkProcessor& processor, const juce::String& id, float realValue)
    {
        auto* parameter = processor.apvts.getParameter (id);
        jassert (parameter != nullptr);
        // Takes the value in the parameter's own units and normalises it. Notifying the host also
        // makes the change show up in a HostParameterLog.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    float getParameter (ZelkProcessor& processor, const juce::String& id)
    {
        // Reads the value in real units, so it compares directly with what setParameter was given,
        // apart from any snapping to the parameter's steps.
        return processor.apvts.getRawParameterValue (id)->load();
    }

    void setScaleSteps (ZelkProcessor& processor, std::initializer_list<int> steps)
    {
        // Clears the whole grid first, so the result does not depend on the earlier scale. An
        // empty list leaves no step on, and duplicates do no harm.
        for (int i = 0; i < 24; ++i)
            setParameter (processor, ParamIds::degreeOn (i), 0.0f);
        for (auto step : steps)
            setParameter (processor, ParamIds::degreeOn (step), 1.0f);
    }

    std::vector<float> render (ZelkProcessor& processor, const std::vector<float>& input, int blockSize, int numChannels)
    {
        std::vector<float> output (input.size());
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        // blockSize must be above zero or the loop would not advance.
        for (size_t start = 0; start < input.size(); start += static_cast<size_t> (blockSize))
        {
            // The last block may be short: 1000 samples in blocks of 512 run as 512 and 488.
            const auto n = static_cast<int> (std::min (static_cast<size_t> (blockSize), input.size() - start));
            // The final true reuses the memory allocated for a full block. Old contents need not
            // be kept, as every channel is overwritten next.
            buffer.setSize (numChannels, n, false, false, true);
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), input.data() + start, n);

            // The processor works in place, so the buffer holds input before this call and output
            // after it.
            processor.processBlock (buffer, midi);
            juce::FloatVectorOperations::copy (output.data() + start, buffer.getReadPointer (0), n);
        }
        return output;
    }

    std::unique_ptr<ZelkProcessor> makePreparedProcessor (double sampleRate, int blockSize)
    {
        auto processor = std::make_unique<ZelkProcessor>();
        // Stores the rate and block size that the processor's own getters return; prepareToPlay
        // does not store them, so this comes first.
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    // Useful for spotting clicks: a sine of amplitude 0.5 at 441 Hz and 44100 Hz moves at most
    // about 0.031 per sample. Fewer than two samples give 0.
    float largestStep (const float* samples, int numSamples)
    {
        float largest = 0.0f;
        for (int i = 1; i < numSamples; ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
        return largest;
    }

#if JUCE_WINDOWS
    ScopedUserSettings::ScopedUserSettings()
    {
        // Taken before the folder is looked at, so another test process cannot move it in between.
        lock.enter();
        applicationDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        productFolder = applicationDataFolder.getChildFile ("DorvaniZelk");

        if (productFolder.exists())
        {
            // Picks a name not yet in use, so a folder left there earlier is not overwritten.
            putAside = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("DorvaniZelk", {}, false);
            productFolder.moveFileTo (putAside);
        }

        // Comes after the move, so the next lookup reads from the emptied place and not from
        // memory.
        LanguagePreferenceTesting::forgetCachedChoice();
    }

    ScopedUserSettings::~ScopedUserSettings()
    {
        LanguagePreferenceTesting::forgetCachedChoice();

        // Removes what the tests wrote, clearing the place before the user's folder moves back.
        productFolder.deleteRecursively();
        // A default File means that no folder existed at the start, so there is nothing to put
        // back.
        if (putAside != juce::File())
            putAside.moveFileTo (productFolder);

        // Released last, so that a waiting process finds the folder already restored.
        lock.exit();
    }
#else
    ScopedUserSettings::ScopedUserSettings()
        : home (juce::File::createTempFile ("home"))
    {
        // createTempFile only chooses a free name; the directory itself is made here.
        home.createDirectory();
        applicationDataFolder = home.getChildFile (".config");

        if (const char* previous = std::getenv ("HOME"))
        {
            // Copied before setenv runs, since the pointer from getenv may not stay valid after
            // the environment changes. hadHome tells an unset variable from an empty one.
            previousHome = juce::String::fromUTF8 (previous);
            hadHome = true;
        }

        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        LanguagePreferenceTesting::forgetCachedChoice();
    }

    ScopedUserSettings::~ScopedUserSettings()
    {
        LanguagePreferenceTesting::forgetCachedChoice();

        if (hadHome)
            ::setenv ("HOME", previousHome.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");

        // Deleted after HOME points elsewhere again, so nothing looks up a removed folder.
        home.deleteRecursively();
    }
#endif

    namespace
    {
        // Characters 65 and 66 become "41 42". A missing glyph, -1, shows as FFFFFFFF and so stays
        // visible in a comparison.
        juce::String inHex (const juce::Array<int>& glyphNumbers)
        {
            juce::StringArray hex;
            for (auto glyph : glyphNumbers)
                hex.add (juce::String::toHexString (glyph).toUpperCase());
            return hex.joinIntoString (" ");
        }
    }

    int glyphNumberOf (juce::Typeface& typeface, juce::juce_wchar character)
    {
#if JUCE_MAJOR_VERSION >= 8
        const auto glyph = typeface.getNominalGlyphForCodepoint (character);
        return glyph ? static_cast<int> (*glyph) : -1;
#else
        juce::Array<int> numbers;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (character), numbers, offsets);
        return numbers.isEmpty() ? -1 : numbers.getFirst();
#endif
    }

    juce::Path outlineOf (const DrawnGlyph& glyph)
    {
        juce::Path outline;
#if JUCE_MAJOR_VERSION >= 8
        glyph.typeface->getOutlineForGlyph (glyph.font.getMetricsKind(), glyph.glyph, outline);
#else
        glyph.typeface->getOutlineForGlyph (glyph.glyph, outline);
#endif
        return outline;
    }

#if JUCE_MAJOR_VERSION >= 8
    void GlyphRecordingRenderer::drawGlyphs (juce::Span<const uint16_t> glyphNumbers, juce::Span<const juce::Point<float>> positions,
                                             const juce::AffineTransform& transform)
    {
        for (size_t i = 0; i < glyphNumbers.size(); ++i)
        {
            // Noted before the filter is asked, so the index passed to drawsGlyph is that of this
            // very glyph and skipped glyphs still count.
            glyphs.push_back ({ glyphNumbers[i], positions[i].transformedBy (transform), getFont().getTypefacePtr(), getFont() });

            // Draws one glyph per call, through spans of length 1, so that single glyphs of a run
            // can be left out.
            if (drawsGlyph == nullptr || drawsGlyph (glyphs.size() - 1))
                juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs ({ &glyphNumbers[i], 1 }, { &positions[i], 1 }, transform);
        }
    }
#else
    void GlyphRecordingRenderer::drawGlyph (int glyphNumber, const juce::AffineTransform& transform)
    {
        glyphs.push_back ({ glyphNumber, { transform.getTranslationX(), transform.getTranslationY() }, getFont().getTypefacePtr(), getFont() });

        if (drawsGlyph == nullptr || drawsGlyph (glyphs.size() - 1))
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }
#endif

    juce::String GlyphRecordingRenderer::glyphsDrawnIn (juce::Rectangle<float> area,
                                                        const std::function<bool (const DrawnGlyph&)>& keep,
                                                        const std::function<int (const DrawnGlyph&)>& nameOf) const
    {
        std::vector<DrawnGlyph> inside;
        for (const auto& glyph : glyphs)
            if (area.contains (glyph.origin) && (keep == nullptr || keep (glyph)))
                inside.push_back (glyph);

        // Sorting by x undoes the drawing order; the stable sort keeps glyphs with equal x as they
        // were drawn.
        std::stable_sort (inside.begin(), inside.end(),
                          [] (const DrawnGlyph& a, const DrawnGlyph& b)
                          {
                              return a.origin.x < b.origin.x;
                          });

        juce::Array<int> numbers;
        for (const auto& glyph : inside)
            numbers.add (nameOf != nullptr ? nameOf (glyph) : glyph.glyph);
        return inHex (numbers);
    }

    juce::String GlyphRecordingRenderer::glyphsOf (const juce::String& visualText) const
    {
        if (visualText.isEmpty())
            return {};
        // This text can never equal a hex list, so a comparison fails instead of matching two
        // empty results.
        if (glyphs.empty())
            return "(nothing drawn)";

        constexpr bool drawsSpaces = JUCE_MAJOR_VERSION >= 8;
        juce::Array<int> numbers;
        // Advances by whole characters, so one outside the basic plane yields a single number.
        for (auto p = visualText.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); drawsSpaces || c != ' ')
                numbers.add (glyphNumberOf (*glyphs.front().typeface, c));
        return inHex (numbers);
    }

    HostParameterLog::HostParameterLog (ZelkProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }

    HostParameterLog::~HostParameterLog()
    {
        // The processor holds a plain pointer to this log, so it must be removed before the log
        // goes away, and the processor must still exist here.
        processor.removeListener (this);
    }

    void HostParameterLog::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
    {
        // The cast gives null for a parameter without an ID; its index is then logged as text.
        const auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        writes.push_back ({ parameter != nullptr ? parameter->getParameterID() : juce::String (index), value });
    }
}
