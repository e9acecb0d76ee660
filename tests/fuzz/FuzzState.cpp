// Any bytes a host or a damaged project file may hand to setStateInformation, checked against
// the framework's own reading of them: when the state reader accepts a block, its tree is the
// one the framework's XML reader and ValueTree::fromXml build from the same block, apart from
// the differences named below; what the load installs saves, loads and saves again to the same
// values and bytes, also into a processor holding other values; a refused block changes
// nothing; every value stays in range and the audio after a load stays finite.

#include "FuzzSupport.h"

#include "engine/StateReader.h"
#include "engine/ZelkProcessor.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    // Where expat, reading by the XML standard, and the framework's reader part on a
    // well-formed document. Each is checked for below by name.
    enum class Difference
    {
        // Literal tabs, line feeds and carriage returns in an attribute value are spaces by the
        // standard (a CR LF pair one space); the framework keeps them as they are.
        attributeWhitespace,
        // Names with characters outside ASCII: the standard's name characters, which the
        // framework reads through the C library's notion of a letter or digit, by the locale.
        nonAsciiName,
        // A processing instruction anywhere but the declaration: followed by text in an
        // element, the framework's reader never returns; "<?xml" later in the text (inside a
        // comment, say) makes it skip there as if it were the declaration.
        processingInstruction,
        // A byte order mark before the document, which the standard allows and the framework
        // reads as text before the root.
        byteOrderMark,
        // A character reference with leading zeros past eight hexadecimal or twelve decimal
        // digits, which the framework gives up as too long.
        longCharacterReference
    };

    std::vector<float> parameterValues (ZelkProcessor& processor)
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }

    // Moves every parameter to a legal value away from its default, so that "kept its value"
    // is visible; another stride gives another processor other values.
    void setDistinctValues (ZelkProcessor& processor, int stride)
    {
        int i = 0;
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                const auto wanted = static_cast<float> ((i++ * stride) % 101) / 100.0f;
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (wanted)));
            }
    }

    juce::MemoryBlock saved (ZelkProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    void checkAudioStaysFinite (ZelkProcessor& processor)
    {
        processor.prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            for (int i = 0; i < 512; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.03f * static_cast<float> (block * 512 + i)));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    FUZZ_CHECK (std::isfinite (buffer.getSample (ch, i)), "block %d, sample %d after a load", block, i);
        }
    }

    // The framework's reading of the block, on a thread with a large stack, since its reader
    // follows nested elements one stack frame each.
    juce::ValueTree frameworkTree (const uint8_t* data, size_t size)
    {
        struct Reader : juce::Thread
        {
            Reader (const uint8_t* d, size_t s) : juce::Thread ("framework reader", 512 << 20), bytes (d), count (s) {}
            void run() override
            {
                if (auto xml = juce::AudioProcessor::getXmlFromBinary (bytes, static_cast<int> (count)))
                    tree = juce::ValueTree::fromXml (*xml);
            }
            const uint8_t* bytes;
            size_t count;
            juce::ValueTree tree;
        };

        Reader reader (data, size);
        FUZZ_CHECK (reader.startThread(), "no thread for the framework's reader");
        FUZZ_CHECK (reader.waitForThreadToExit (20000), "the framework's reader did not finish");
        return reader.tree;
    }

    juce::String withStandardWhitespace (const juce::String& s)
    {
        return s.replace ("\r\n", " ").replaceCharacters ("\t\r\n", "   ");
    }

    bool sameValue (const juce::var& a, const juce::var& b, bool whitespaceAsSpace)
    {
        if (a.isBinaryData() || b.isBinaryData())
        {
            // Compared by hand: the framework's comparison hands an empty block's null data to memcmp.
            const auto* x = a.getBinaryData();
            const auto* y = b.getBinaryData();
            return x != nullptr && y != nullptr && x->getSize() == y->getSize()
                   && (x->isEmpty() || std::memcmp (x->getData(), y->getData(), x->getSize()) == 0);
        }
        if (! a.isString() || ! b.isString())
            return false;
        return whitespaceAsSpace ? withStandardWhitespace (a.toString()) == withStandardWhitespace (b.toString())
                                 : a.toString() == b.toString();
    }

    bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b, bool whitespaceAsSpace)
    {
        if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
            return false;

        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);
            if (name != b.getPropertyName (i) || ! sameValue (a[name], b[name], whitespaceAsSpace))
                return false;
        }

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (! sameTree (a.getChild (i), b.getChild (i), whitespaceAsSpace))
                return false;
        return true;
    }

    bool isAscii (const juce::String& s)
    {
        for (auto c : s)
            if (c >= 0x80)
                return false;
        return true;
    }

    bool hasNonAsciiName (const juce::ValueTree& tree)
    {
        if (! isAscii (tree.getType().toString()))
            return true;
        for (int i = 0; i < tree.getNumProperties(); ++i)
            if (! isAscii (tree.getPropertyName (i).toString()))
                return true;
        for (const auto& child : tree)
            if (hasNonAsciiName (child))
                return true;
        return false;
    }

    bool hasLongCharacterReference (const std::string& text)
    {
        for (auto at = text.find ("&#"); at != std::string::npos; at = text.find ("&#", at + 2))
        {
            const bool hexadecimal = at + 2 < text.size() && text[at + 2] == 'x';
            const auto digits = at + (hexadecimal ? 3 : 2);
            const auto end = text.find (';', digits);
            if (end != std::string::npos && end - digits > (hexadecimal ? 8u : 12u))
                return true;
        }
        return false;
    }

    // The text the framework reads from a block: after the header, up to its length field,
    // the block's end or the first zero byte.
    std::string textOf (const uint8_t* data, size_t size)
    {
        if (size <= 8)
            return {};
        const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (data + 4));
        if (length <= 0)
            return {};
        const auto* text = reinterpret_cast<const char*> (data + 8);
        const auto available = juce::jmin (static_cast<size_t> (length), size - 8);
        return std::string (text, strnlen (text, available));
    }

    // Compares the accepted tree with the framework's, unless a named difference explains why
    // they part.
    void checkAgainstFramework (const uint8_t* data, size_t size, const juce::ValueTree& ours)
    {
        const auto text = textOf (data, size);
        if (text.find ("<?", 1) != std::string::npos || (text.compare (0, 2, "<?") == 0 && text.compare (0, 5, "<?xml") != 0))
            return; // Difference::processingInstruction: the framework's reader may not finish
        if (text.compare (0, 3, "\xef\xbb\xbf") == 0)
            return; // Difference::byteOrderMark

        const auto theirs = frameworkTree (data, size);
        const bool whitespaceAsSpace = text.find_first_of ("\t\r\n") != std::string::npos; // Difference::attributeWhitespace
        if (theirs.isValid() && sameTree (ours, theirs, whitespaceAsSpace))
            return;

        const auto explained = hasNonAsciiName (ours)             ? Difference::nonAsciiName
                               : hasLongCharacterReference (text) ? Difference::longCharacterReference
                                                                  : static_cast<Difference> (-1);
        FUZZ_CHECK (explained != static_cast<Difference> (-1), "accepted tree differs from the framework's: %s | %s",
                    ours.toXmlString().toRawUTF8(), theirs.isValid() ? theirs.toXmlString().toRawUTF8() : "(refused)");
    }

    bool isNamedBy (const juce::ValueTree& tree, const juce::String& id)
    {
        for (const auto& child : tree)
            if (child.getProperty ("id").toString() == id)
                return true;
        return false;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzing::initialiseFramework();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t> (2 * StateReader::maxTextBytes))
        return 0;

    const auto tree = StateReader::readBlock (data, static_cast<int> (size));
    if (tree.isValid())
        checkAgainstFramework (data, size, tree);

    ZelkProcessor processor;
    setDistinctValues (processor, 37);
    const auto before = parameterValues (processor);
    const auto savedBefore = saved (processor);

    processor.setStateInformation (data, static_cast<int> (size));
    const auto after = parameterValues (processor);

    for (size_t i = 0; i < after.size(); ++i)
        FUZZ_CHECK (std::isfinite (after[i]) && after[i] >= 0.0f && after[i] <= 1.0f,
                    "parameter %d holds %g", static_cast<int> (i), static_cast<double> (after[i]));

    if (! tree.isValid())
    {
        FUZZ_CHECK (after == before, "a refused block changed a parameter");
        FUZZ_CHECK (saved (processor) == savedBefore, "a refused block changed the saved state");
        return 0;
    }

    const auto& parameters = processor.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        if (withId == nullptr || isNamedBy (tree, withId->paramID))
            continue;
        FUZZ_CHECK (std::equal_to<> {}(after[static_cast<size_t> (i)], before[static_cast<size_t> (i)]),
                    "%s changed from %g to %g though the block does not name it", withId->paramID.toRawUTF8(),
                    static_cast<double> (before[static_cast<size_t> (i)]), static_cast<double> (after[static_cast<size_t> (i)]));
    }

    // What was loaded saves, and loads again into a fresh processor and one holding other
    // values, to the same values and the same bytes.
    const auto first = saved (processor);
    for (const int stride : { 0, 53 })
    {
        ZelkProcessor again;
        if (stride != 0)
            setDistinctValues (again, stride);
        again.setStateInformation (first.getData(), static_cast<int> (first.getSize()));
        FUZZ_CHECK (parameterValues (again) == after, "values differ after a save and a load (other values held: %d)", stride != 0);
        FUZZ_CHECK (saved (again) == first, "a save, a load and a save differ from the first save (other values held: %d):\n%s\n%s",
                    stride != 0, static_cast<const char*> (first.getData()) + 8,
                    static_cast<const char*> (saved (again).getData()) + 8);
    }

    checkAudioStaysFinite (processor);
    return 0;
}
