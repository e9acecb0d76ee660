// Writes every case of the shared state table as a state block into the folder named on the
// command line: the state fuzzer's seeds beside its committed corpus, made at run time so that
// the large ones need not be kept in the tree.

#include "StateCases.h"

#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }

    int index = 0;
    for (const auto& row : state_cases::all())
    {
        const auto length = static_cast<juce::uint32> (row.text.size());
        const unsigned char header[] { 0x56, 0x43, 0x32, 0x21, static_cast<unsigned char> (length), static_cast<unsigned char> (length >> 8),
                                       static_cast<unsigned char> (length >> 16), static_cast<unsigned char> (length >> 24) };

        std::ofstream out (std::string (argv[1]) + "/case-" + std::to_string (index++), std::ios::binary);
        out.write (reinterpret_cast<const char*> (header), sizeof (header));
        out.write (row.text.data(), static_cast<std::streamsize> (row.text.size()));
        out.put ('\0');
        if (! out)
        {
            std::fprintf (stderr, "cannot write %s\n", row.name.c_str());
            return 1;
        }
    }

    std::printf ("%d seeds written\n", index);
    return 0;
}
