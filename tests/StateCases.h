#pragma once

// Saved-state texts as an attacker or a damaged project file gives them: the cases the
// robustness tests, the VST3 host tests and the state fuzzer's seeds all run. Each text that
// loads sets amount to 10; a refused one must change nothing.

#include "engine/StateReader.h"

#include <string>
#include <vector>

namespace state_cases
{
    struct Case
    {
        std::string name;
        std::string text;
        bool loads;
    };

    inline std::string repeated (const std::string& piece, int count)
    {
        std::string out;
        out.reserve (piece.size() * static_cast<size_t> (count));
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    }

    // A state block holding text as it stands, with no terminating zero: the header as a save writes it.
    inline juce::MemoryBlock blockWithText (const std::string& text)
    {
        juce::MemoryBlock block;
        const auto magic = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (0x21324356));
        const auto length = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (text.size()));
        block.append (&magic, 4);
        block.append (&length, 4);
        block.append (text.data(), text.size());
        return block;
    }

    inline const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    inline const std::string head = declaration + R"(<PARAMS><PARAM id="amount" value="10"/>)";
    inline const std::string tail = "</PARAMS>";

    // Structural characters in overlong UTF-8 forms, which a lenient decoder reads as the characters.
    inline const std::string overlongLess = "\xc0\xbc";
    inline const std::string overlongGreater = "\xc0\xbe";
    inline const std::string overlongQuote = "\xc0\xa2";

    inline std::string nested (int levels) { return repeated ("<n>", levels) + repeated ("</n>", levels); }

    inline std::string withChildren (int count, const std::string& child) { return head + repeated (child, count) + tail; }

    inline std::string elementWithAttributes (int count, bool distinctNames)
    {
        std::string text = head + "<Q";
        for (int i = 0; i < count; ++i)
            text += " a" + (distinctNames ? std::to_string (i) : std::string()) + "=\"1\"";
        return text + "/>" + tail;
    }

    // Children of the most attributes an element may have, as many as fit, then a comment to
    // make the text the given size.
    inline std::string filledTo (size_t size)
    {
        std::string child = "<Q";
        for (int i = 0; i < StateReader::maxAttributesPerElement; ++i)
            child += " a" + std::to_string (i) + "=\"" + std::to_string (i * 7919 % 1000) + "\"";
        child += "/>";

        std::string text = head;
        const auto room = size - tail.size() - 7; // "<!---->"
        for (int elements = 2; elements < StateReader::maxElements && text.size() + child.size() <= room; ++elements)
            text += child;
        return text + "<!--" + std::string (room - text.size(), 'x') + "-->" + tail;
    }

    // Room for the children that a load adds for the parameters a partial state leaves out,
    // which the next save writes too: elements, and bytes.
    inline constexpr int parameterRoom = 64;
    inline constexpr size_t parameterTextRoom = 4096;

    // The largest text the reader takes.
    inline std::string largestAccepted() { return filledTo (static_cast<size_t> (StateReader::maxTextBytes) - parameterTextRoom); }

    // Parsed to its end before it is refused.
    inline std::string largestRefused() { return filledTo (static_cast<size_t> (StateReader::maxTextBytes)).substr (0, static_cast<size_t> (StateReader::maxTextBytes) - 1); }

    inline std::vector<Case> all()
    {
        const int manyLevels = 5000;
        const auto fullState = [] (const std::string& extra)
        {
            return head + R"(<PARAM id="mix" value="50"/>)" + extra + tail;
        };

        return {
            // Overlong forms of '<', '>', '"', '?', '&' and ';', which only a lenient decoder reads.
            { "overlong < nesting", head + repeated (overlongLess + "a>", manyLevels) + tail, false },
            { "overlong --> ends a comment", head + "<!-- --" + overlongGreater + nested (manyLevels) + " -->" + tail, false },
            { "overlong quote ends a value", declaration + R"(<PARAMS><PARAM id="amount" value="10)" + overlongQuote + "/>" + nested (manyLevels) + "\"/>" + tail,
              false },
            { "overlong ]]> ends CDATA", head + "<![CDATA[ ]]" + overlongGreater + nested (manyLevels) + "]]>" + tail, false },
            { "overlong < before an entity that names itself", overlongLess + R"(!DOCTYPE a [<!ENTITY a "&a;">]><a v="&a;"/>)", false },
            { "overlong < then two question marks", "<a>" + overlongLess + "?"
                                                                           "?>t</a>",
              false },
            { "overlong letter in a name", head + "<X\xc1\xb2/>" + tail, false },
            { "overlong ; after a reference", head + "<Q k=\"&amp\xe0\x80\xbb\"/>" + tail, false },
            { "surrogate in a value", head + "<Q k=\"\xed\xa0\x80\"/>" + tail, false },

            // Lead bytes not followed by continuation bytes.
            { "lead byte before a zero", head + "<X v=\"\xc3" + std::string (1, '\0') + "\"/>" + nested (100000) + tail, false },
            { "three-byte lead before zeros", head + "<X v=\"\xe2" + std::string (2, '\0') + "\"/>" + nested (100000) + tail, false },
            { "lead byte before >", head + "<a></a\xc3></b>" + nested (100000) + tail, false },

            // Nesting: the deepest that loads, and deeper.
            { "deepest nesting", head + nested (StateReader::maxDepth - 1) + tail, true },
            { "one level deeper", head + nested (StateReader::maxDepth) + tail, false },
            { "100000 levels", head + nested (100000) + tail, false },

            // Not well-formed, or a type declaration.
            { "repeated id", head + R"(<PARAM id="zzz" id="amount" value="5"/>)" + tail, false },
            { "repeated attribute elsewhere", head + R"(<Q k="x" k="y"/>)" + tail, false },
            { "entity that names itself", declaration + R"(<!DOCTYPE PARAMS [<!ENTITY a "&a;">]><PARAMS><PARAM id="amount" value="&a;"/></PARAMS>)", false },
            { "type declaration alone", declaration + "<!DOCTYPE PARAMS><PARAMS><PARAM id=\"amount\" value=\"10\"/></PARAMS>", false },
            { "elements inside a reference", head + "&" + repeated ("<n>", manyLevels) + ";" + tail, false },
            { "hexadecimal reference at the end", head + R"(<PARAM id="mix" value="&#x)", false },
            { "reference to no character", head + R"(<Q k="&#1;"/>)" + tail, false },
            { "unknown entity", head + R"(<Q k="&nbsp;"/>)" + tail, false },
            { "two roots", head + tail + "<PARAMS/>", false },
            { "processing instruction then text", head + "<?pi?>text" + tail, true },

            // Sizes: the bounds and one past each.
            { "most attributes", elementWithAttributes (StateReader::maxAttributesPerElement, true), true },
            { "one attribute more", elementWithAttributes (StateReader::maxAttributesPerElement + 1, true), false },
            { "40000 attributes", elementWithAttributes (40000, true), false },
            { "100000 attributes", elementWithAttributes (100000, true), false },
            { "140000 attributes of one name", elementWithAttributes (140000, false), false },
            { "most elements", withChildren (StateReader::maxElements - 2 - parameterRoom, "<Q/>"), true },
            { "elements that the parameters' children take past the bound", withChildren (StateReader::maxElements - 2, "<Q/>"), false },
            { "one element more", withChildren (StateReader::maxElements - 1, "<Q/>"), false },
            { "500000 references in a value", head + "<Q k=\"" + repeated ("&#65;", 500000) + "\"/>" + tail, false },
            { "80000 shadowed children before 240000 others",
              declaration + "<PARAMS>" + repeated (R"(<PARAM id="amount" value="5"/>)", 80000) + R"(<PARAM id="amount" value="10"/>)"
                  + repeated (R"(<Q k="1"/>)", 240000) + tail,
              false },
            { "a million siblings", withChildren (1000000, "<Q/>"), false },
            { "largest accepted", largestAccepted(), true },
            { "a text one byte longer than the bound", filledTo (static_cast<size_t> (StateReader::maxTextBytes) + 1), false },
            { "a text whose save would pass the bound", filledTo (static_cast<size_t> (StateReader::maxTextBytes)), false },
            { "a text of the bound cut at its last byte", largestRefused(), false },
            { "a binary value claiming more bytes than it holds", head + R"(<Q base64:k="2000000000.AAAA"/>)" + tail, false },
            { "a binary value of a negative size", head + R"(<Q base64:k="-1.AAAA"/>)" + tail, false },
            { "a binary value", head + R"(<Q base64:k="3.AAAA"/>)" + tail, true },
            { "full state", fullState (""), true },
        };
    }
}
