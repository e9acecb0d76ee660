#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Saved states come from project and preset files that anyone can share. This reads one,
// the framework's XML block (magic, length, UTF-8 text), with expat, a streaming parser made
// for untrusted text that checks UTF-8 strictly and does not recurse, and builds from its
// events the tree that ValueTree::fromXml builds from the same document. Anything that is not
// well-formed, has a document type declaration or passes a bound below gives an invalid tree.
namespace StateReader
{
    // A state the program writes has one root, 58 children of two attributes and about 1.8 KB;
    // these leave room many times over and keep the largest state's load and save short.
    inline constexpr int maxTextBytes = 1 << 20;
    inline constexpr int maxElements = 4096;
    inline constexpr int maxAttributesPerElement = 64;
    inline constexpr int maxDepth = 16;

    juce::ValueTree readBlock (const void* data, int sizeInBytes);

    // Whether a tree, as it is to be installed, lies within the same bounds, its save included,
    // so that what the next save writes is read back.
    bool savesWithinBounds (const juce::ValueTree& tree);

    // The text alone, up to numBytes or its first zero byte.
    juce::ValueTree readText (const char* text, int numBytes);
}
