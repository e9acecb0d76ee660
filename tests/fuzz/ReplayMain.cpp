// Stands in for libFuzzer in builds without it: runs every file named on the command line,
// or every file inside a named folder, through the fuzz target once. Options ("-runs=0")
// are accepted and ignored, so one command line serves both kinds of build.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    LLVMFuzzerInitialize (&argc, &argv);

    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        if (argv[i][0] == '-')
            continue;
        const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (file.isDirectory())
            inputs.addArray (file.findChildFiles (juce::File::findFiles, false));
        else
            inputs.add (file);
    }

    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "no inputs\n");
        return 1;
    }

    for (const auto& file : inputs)
    {
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }

    std::printf ("%d inputs ran\n", inputs.size());
    return 0;
}
