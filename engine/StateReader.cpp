#include "StateReader.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
    constexpr juce::uint32 blockMagic = 0x21324356; // "VC2!"
    constexpr int headerBytes = 8;

    struct ParserDeleter
    {
        void operator() (XML_ParserStruct* parser) const { XML_ParserFree (parser); }
    };

    // The framework makes a binary value of a "base64:" attribute whose text is a byte count,
    // a dot and the encoded bytes, and allocates the count before it reads any: a count the
    // text cannot hold ("2000000000.") would take gigabytes, a negative one all memory.
    bool claimsMoreBytesThanItHolds (const juce::String& name, const juce::String& value)
    {
        if (! name.startsWith ("base64:"))
            return false;

        const auto dot = value.indexOfChar ('.');
        if (dot < 0)
            return false;

        // Read as the framework reads it, once it is short enough not to overflow there.
        const auto countText = value.substring (0, dot);
        if (countText.length() > 9)
            return true;

        const auto count = countText.getIntValue();
        return count < 0 || count > (value.length() - dot - 1) * 3 / 4 + 1;
    }

    // Builds the tree element by element as expat reports them. Character data, comments and
    // processing instructions have no place in a tree and get no handler.
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (XML_Parser p) : parser (p)
        {
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        }

        bool wasRefused() const { return refused; }
        const juce::ValueTree& tree() const { return root; }

    private:
        static void XMLCALL startElement (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<TreeBuilder*> (self)->open (name, attributes);
        }

        static void XMLCALL endElement (void* self, const XML_Char*) { static_cast<TreeBuilder*> (self)->openElements.pop_back(); }

        // The program never writes one, and its entities are the only way text grows as it is read.
        static void XMLCALL startDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<TreeBuilder*> (self)->refuse();
        }

        void open (const XML_Char* name, const XML_Char** attributes)
        {
            int numAttributes = 0;
            while (attributes[2 * numAttributes] != nullptr)
                ++numAttributes;

            if (++numElements > StateReader::maxElements || static_cast<int> (openElements.size()) >= StateReader::maxDepth
                || numAttributes > StateReader::maxAttributesPerElement)
            {
                refuse();
                return;
            }

            // The framework's own conversion of one element's tag and attributes, so that names
            // with a "base64:" prefix become binary values exactly as it makes them. Expat has
            // refused repeated names, so each attribute is added at the end in document order.
            juce::XmlElement element (juce::String::fromUTF8 (name));
            for (int i = 0; i < numAttributes; ++i)
            {
                const auto attributeName = juce::String::fromUTF8 (attributes[2 * i]);
                const auto value = juce::String::fromUTF8 (attributes[2 * i + 1]);
                if (claimsMoreBytesThanItHolds (attributeName, value))
                {
                    refuse();
                    return;
                }
                element.setAttribute (juce::Identifier (attributeName), value);
            }

            auto node = juce::ValueTree::fromXml (element);
            if (openElements.empty())
                root = node;
            else
                openElements.back().appendChild (node, nullptr);
            openElements.push_back (node);
        }

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        XML_Parser parser;
        juce::ValueTree root;
        std::vector<juce::ValueTree> openElements;
        int numElements = 0;
        bool refused = false;
    };
}

namespace
{
    bool nestsWithinBounds (const juce::ValueTree& tree, int depth, int& numElements)
    {
        if (depth > StateReader::maxDepth || ++numElements > StateReader::maxElements
            || tree.getNumProperties() > StateReader::maxAttributesPerElement)
            return false;

        for (const auto& child : tree)
            if (! nestsWithinBounds (child, depth + 1, numElements))
                return false;
        return true;
    }
}

bool StateReader::savesWithinBounds (const juce::ValueTree& tree)
{
    int numElements = 0;
    if (! nestsWithinBounds (tree, 1, numElements))
        return false;

    // The text as the framework's state block holds it.
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return false;
    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat().singleLine());
    return text.getDataSize() <= static_cast<size_t> (maxTextBytes);
}

juce::ValueTree StateReader::readBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return {};

    const auto lengthField = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    if (lengthField <= 0)
        return {};

    return readText (static_cast<const char*> (data) + headerBytes, juce::jmin (lengthField, sizeInBytes - headerBytes));
}

juce::ValueTree StateReader::readText (const char* text, int numBytes)
{
    // The framework's block ends its text at a zero byte; one more byte than the bound is
    // enough to see a text past it.
    const auto scanned = static_cast<size_t> (juce::jlimit (0, maxTextBytes + 1, numBytes));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, scanned));
    const auto length = zero != nullptr ? static_cast<size_t> (zero - text) : scanned;
    if (length == 0 || length > static_cast<size_t> (maxTextBytes))
        return {};

    // UTF-8 whatever the document declares, as the framework reads it.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser (XML_ParserCreate ("UTF-8"));
    if (parser == nullptr)
        return {};

    TreeBuilder builder (parser.get());
    const auto status = XML_Parse (parser.get(), text, static_cast<int> (length), XML_TRUE);
    if (status != XML_STATUS_OK || builder.wasRefused())
        return {};

    return builder.tree();
}
