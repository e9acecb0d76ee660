// Loads a Velmaro.vst3 (by default the one this tree builds; any other tree's works too)
// through JUCE's VST3 hosting code, as a host does, and runs 10 s of a band-limited sawtooth at
// 44.1 kHz through it in blocks of 256 samples (or of the size given), with the plug-in's
// default settings. Made to be run under callgrind (bench/plugin_cost.sh), which counts the
// instructions spent inside processBlock.
//   VelmaroPluginCost [path/to/Velmaro.vst3 [block size]]

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
    constexpr double sampleRate = 44100.0;
    constexpr int defaultBlockSize = 256;
    constexpr int largestBlockSize = 8192;
    constexpr double seconds = 10.0;
    constexpr double sawtoothHz = 220.0;

    // Every harmonic below the Nyquist frequency, at 1/h of the fundamental's level.
    std::vector<float> bandLimitedSawtooth()
    {
        std::vector<float> out (static_cast<size_t> (seconds * sampleRate));
        const double step = juce::MathConstants<double>::twoPi * sawtoothHz / sampleRate;
        const int harmonics = static_cast<int> (0.5 * sampleRate / sawtoothHz);

        // sin ((h + 1) x) = 2 cos (x) sin (h x) - sin ((h - 1) x), so one sine and one cosine a sample.
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double x = step * static_cast<double> (i);
            const double twiceCos = 2.0 * std::cos (x);
            double previous = 0.0, current = std::sin (x), v = 0.0;
            for (int h = 1; h <= harmonics; ++h)
            {
                v += current / h;
                const double next = twiceCos * current - previous;
                previous = current;
                current = next;
            }
            out[i] = static_cast<float> (0.3 * v);
        }

        return out;
    }
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The built module lies at Velmaro.vst3/Contents/x86_64-linux/Velmaro.so.
    const auto builtBundle = juce::File (VELMARO_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory();
    const juce::String path = argc > 1 ? juce::String (argv[1]) : builtBundle.getFullPathName();
    const int blockSize = argc > 2 ? juce::String (argv[2]).getIntValue() : defaultBlockSize;
    if (blockSize < 1 || blockSize > largestBlockSize)
    {
        std::fprintf (stderr, "block size must be 1 to %d\n", largestBlockSize);
        return 1;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (types.size() != 1)
    {
        std::fprintf (stderr, "no plug-in in %s\n", path.toRawUTF8());
        return 1;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "%s\n", error.toRawUTF8());
        return 1;
    }

    instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);

    const auto input = bandLimitedSawtooth();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double sum = 0.0;

    const auto block = static_cast<size_t> (blockSize);
    for (size_t start = 0; start + block <= input.size(); start += block)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), input.data() + start, blockSize);
        instance->processBlock (buffer, midi);
        sum += std::abs (buffer.getSample (0, blockSize - 1));
    }

    instance->releaseResources();
    const auto samples = input.size() / block * block;
    std::printf ("samples %d in blocks of %d, output check %.6f\n", static_cast<int> (samples), blockSize, sum);
    return 0;
}
