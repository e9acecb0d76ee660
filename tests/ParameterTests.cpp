/*
 * Pins what a host sees of the processor: 58 parameters with their ids, order, ranges, defaults
 * and texts, and the bytes of the saved state. A state block is a four-byte magic number, a
 * four-byte little-endian text length, the XML as UTF-8 and a closing zero byte, so the text
 * starts at offset 8 and is nine bytes shorter than the block. The state tests either carry a
 * block from one processor to a new one and compare all values, or build blocks by hand to see how
 * odd input is taken. Sessions saved by a host rely on these ids, ranges and bytes.
 */
#include "TestHelpers.h"

#include "catalogue/MaqamCatalogue.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
    juce::MemoryBlock stateOf (ZelkProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock blockWithText (const juce::String& xml, int lengthField)
    {
        // The framework's XML block, with a length field of the caller's choice.
        juce::MemoryBlock block;
        // The false makes the stream start at the beginning of the block and not append to it.
        juce::MemoryOutputStream out (block, false);
        // writeInt stores the low byte first, so the block begins 56 43 32 21 in hex.
        out.writeInt (0x21324356);
        out.writeInt (lengthField);
        out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        // The closing zero is not counted in the length field.
        out.writeByte (0);
        // The stream keeps spare room in the block and trims it to the bytes written on flush, so
        // the returned size is exact.
        out.flush();
        return block;
    }

    // The matching length is the number of UTF-8 bytes, which is larger than the number of
    // characters once the text leaves ASCII.
    juce::MemoryBlock blockWithText (const juce::String& xml)
    {
        return blockWithText (xml, static_cast<int> (xml.getNumBytesAsUTF8()));
    }

    // The normalised values in host order, so that two processors, or one before and after a load,
    // can be compared in a single exact check.
    std::vector<float> allValues (ZelkProcessor& processor)
    {
        std::vector<float> values;
        for (auto* parameter : processor.getParameters())
            values.push_back (parameter->getValue());
        return values;
    }
}

TEST (Parameters, LayoutInHostOrder)
{
    ZelkProcessor processor;
    const auto& parameters = processor.getParameters();
    // Ten single parameters, then 24 in-scale flags, then 24 bypass flags.
    ASSERT_EQ (parameters.size(), 58);

    // Range and default are in the parameter's own units. The parameter reports its default
    // normalised, so the check below converts it first.
    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, step, defaultValue;
    };
    // clang-format off
    const Expected singles[] {
        { "maqam",   "Maqam",          0.0f,   55.0f, 1.0f,   42.0f },
        { "root",    "Root Note",      0.0f,   11.0f, 1.0f,   4.0f },
        { "amount",  "Correction",     0.0f,  100.0f, 0.1f,   100.0f },
        { "speed",   "Retune Speed",   0.0f,  100.0f, 1.0f,   90.0f },
        { "mix",     "Mix",            0.0f,  100.0f, 0.1f,   100.0f },
        { "tuning",  "Tuning",       415.0f,  466.0f, 0.1f,   440.0f },
        { "roothf",  "Root Half-flat", 0.0f,    1.0f, 1.0f,   0.0f },
        { "lowlat",  "Low Latency",    0.0f,    1.0f, 1.0f,   0.0f },
        { "vibrato", "Vibrato",        0.0f,  100.0f, 0.1f,   0.0f },
        { "formant", "Formant Shift", -12.0f,  12.0f, 0.01f,  0.0f },
    };
    // clang-format on

    for (int i = 0; i < 10; ++i)
    {
        // The host-facing list is made of the base type, which offers neither an id nor a range,
        // hence the cast.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (p, nullptr);
        const auto& e = singles[i];
        EXPECT_EQ (p->getParameterID(), e.id);
        // The argument is the longest name allowed, here long enough that none is cut.
        EXPECT_EQ (p->getName (100), e.name);
        // The version hint takes part in how Audio Unit hosts order parameters, so changing it can
        // disturb existing sessions.
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, e.start) << e.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, e.end) << e.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().interval, e.step) << e.id;
        // A skew of 1 is a straight-line mapping: a speed of 90 in 0 to 100 is 0.9 to the host.
        EXPECT_FLOAT_EQ (p->getNormalisableRange().skew, 1.0f) << e.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue) << e.id;
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_TRUE (p->getLabel().isEmpty());
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameters[0]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameters[1]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[7]), nullptr);

    // Steps 2, 6, 10, 13, 16, 20 and 23, which is the scale of the default maqam, index 42. The
    // two defaults must change together.
    const bool defaultInScale[24] { false, false, true, false, false, false, true, false, false, false, true, false,
                                    false, true, false, false, true, false, false, false, true, false, false, true };
    for (int i = 0; i < 24; ++i)
    {
        // The flags are not interleaved: step i has its in-scale flag at 10 + i and its bypass
        // flag at 34 + i, so the last one is at 57.
        auto* on = dynamic_cast<juce::AudioParameterBool*> (parameters[10 + i]);
        auto* bypass = dynamic_cast<juce::AudioParameterBool*> (parameters[34 + i]);
        ASSERT_NE (on, nullptr);
        ASSERT_NE (bypass, nullptr);
        EXPECT_EQ (on->getParameterID(), "s" + juce::String (i));
        EXPECT_EQ (on->getName (100), "Deg " + juce::String (50 * i));
        EXPECT_EQ (on->get(), defaultInScale[i]) << i;
        EXPECT_EQ (bypass->getParameterID(), "b" + juce::String (i));
        EXPECT_EQ (bypass->getName (100), "Bypass " + juce::String (50 * i));
        EXPECT_FALSE (bypass->get());
    }
    // Spot checks with literal names, apart from the arithmetic in the loop: index 13 is step 3,
    // and 3 x 50 is 150.
    EXPECT_EQ (parameters[13]->getName (100), "Deg 150");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[20])->getParameterID(), "s10");
}

// Whatever a host writes to a switch, it holds off or on: what it reads back, its raw value and its state agree.
TEST (Parameters, SwitchesTakeAHostsValueToOffOrOn)
{
    ZelkProcessor processor;
    auto* flag = processor.apvts.getParameter ("b3");
    // The value written, then the value held. The border is 0.5, which itself counts as on. The
    // last pair takes the flag from on back to off.
    const std::pair<float, float> writes[] { { 0.149f, 0.0f }, { 0.4999f, 0.0f }, { 0.5f, 1.0f }, { 0.999f, 1.0f }, { 0.0f, 0.0f } };
    for (const auto& [written, held] : writes)
    {
        flag->setValueNotifyingHost (written);
        EXPECT_EQ (flag->getValue(), held) << written;
        EXPECT_EQ (processor.apvts.getRawParameterValue ("b3")->load(), held) << written;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (flag)->get(), held > 0.5f) << written;
    }
}

TEST (Parameters, ChoiceTextsComeFromTheCatalogue)
{
    ZelkProcessor processor;
    auto* maqam = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("maqam"));
    auto* root = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("root"));
    ASSERT_EQ (maqam->choices.size(), 56);
    // The parameter's value is an index into this list, so the order must be that of the
    // catalogue, not just the same set of names.
    for (int i = 0; i < 56; ++i)
        EXPECT_EQ (maqam->choices[i], juce::String::fromUTF8 (maqamCatalogue[static_cast<size_t> (i)].arabicName));
    EXPECT_EQ (maqam->getCurrentValueAsText(), juce::String::fromUTF8 ("سيكاه"));

    ASSERT_EQ (root->choices.size(), 12);
    // The roots count up in semitones from C: the default 4 is E and 9 is A.
    EXPECT_EQ (root->getCurrentValueAsText(), "E");
    EXPECT_EQ (root->choices[9], "A");
}

TEST (Parameters, ValueTexts)
{
    ZelkProcessor processor;
    auto* speed = processor.apvts.getParameter ("speed");
    auto* amount = processor.apvts.getParameter ("amount");
    auto* formant = processor.apvts.getParameter ("formant");

    // The default speed of 90 gives 400 x (1 - 0.9)² = 4 ms.
    EXPECT_EQ (speed->getCurrentValueAsText(), "4 ms");
    EXPECT_EQ (amount->getCurrentValueAsText(), "100.0");
    // getText takes a normalised value: -3.25 in the range -12 to 12 is 8.75 / 24, about 0.365.
    EXPECT_EQ (formant->getText (formant->convertTo0to1 (-3.25f), 100), "-3.25");
    // getValueForText returns a normalised value. For 25 ms it is 1 - sqrt (25 / 400) = 0.75, a
    // speed of 75.
    EXPECT_FLOAT_EQ (speed->convertFrom0to1 (speed->getValueForText ("25 ms")), 75.0f);
}

TEST (Parameters, SpeedConversions)
{
    struct ToText
    {
        float speed;
        const char* text;
    };
    // The text shows 400 x (1 - speed / 100)² in whole milliseconds, so 99 gives 0.04 and reads as
    // 0. Speeds outside 0 to 100 are held at the nearer end.
    const ToText toText[] {
        { 100.0f, "0 ms" },
        { 150.0f, "0 ms" },
        { 99.0f, "0 ms" },
        { 90.0f, "4 ms" },
        { 75.0f, "25 ms" },
        { 50.0f, "100 ms" },
        { 0.0f, "400 ms" },
        { -20.0f, "400 ms" },
    };
    for (const auto& c : toText)
    {
        EXPECT_EQ (speedToText (c.speed, 1000), c.text) << c.speed;
        // The length limit has no effect on this text: even a limit of 1 returns it whole.
        EXPECT_EQ (speedToText (c.speed, 1), c.text) << c.speed << " with a short limit";
    }

    // The time is one millisecond more than the formula behind the text: 1 + 4 at speed 90. At
    // full speed it is therefore 1 and not 0.
    EXPECT_FLOAT_EQ (speedToMs (90.0f), 5.0f);
    EXPECT_FLOAT_EQ (speedToMs (50.0f), 101.0f);
    EXPECT_FLOAT_EQ (speedToMs (0.0f), 401.0f);
    EXPECT_FLOAT_EQ (speedToMs (100.0f), 1.0f);
    EXPECT_NEAR (speedToMs (99.0f), 1.04f, 1.0e-5f);

    struct FromText
    {
        const char* text;
        float speed;
    };
    // The inverse, 100 x (1 - sqrt (ms / 400)): for 2.25 the root is 0.075, which gives 92.5. Text
    // without digits counts as 0 ms, times above 400 are held at 400, and a minus sign has no
    // effect.
    const FromText fromText[] {
        { "100 ms", 50.0f },
        { "4 ms", 90.0f },
        { "no digits", 100.0f },
        { "400 ms", 0.0f },
        { "1000", 0.0f },
        { "2.25", 92.5f },
        { "-100 ms", 50.0f },
    };
    for (const auto& c : fromText)
        EXPECT_NEAR (speedFromText (c.text), c.speed, 1.0e-4f) << c.text;
}

TEST (SavedState, BlockLayout)
{
    ZelkProcessor processor;
    const auto block = stateOf (processor);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto size = block.getSize();

    // Nine bytes are the frame without any text, so more are needed before the indexing and the
    // subtraction below make sense.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length covers the text alone: eight bytes of header and the closing zero are left out.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), static_cast<uint32_t> (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), static_cast<int> (size - 9));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS>"));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // Parameters still at their defaults are written too, one element for each of the 58.
    EXPECT_EQ (xml->getNumChildElements(), 58);
    EXPECT_NE (xml->getChildByAttribute ("id", "b23"), nullptr);
}

TEST (SavedState, RoundTripIntoANewProcessor)
{
    ZelkProcessor source;
    // Covers all ten single parameters, and flags in both directions: s0 is off by default and s2
    // is on.
    const std::pair<const char*, float> changes[] {
        { "maqam", 55.0f },
        { "root", 9.0f },
        { "amount", 37.5f },
        { "speed", 12.0f },
        { "mix", 80.2f },
        { "tuning", 431.7f },
        { "roothf", 1.0f },
        { "lowlat", 1.0f },
        { "vibrato", 3.3f },
        { "formant", -7.77f },
        { "s0", 1.0f },
        { "s2", 0.0f },
        { "b5", 1.0f },
        { "b23", 1.0f },
    };
    for (const auto& [id, value] : changes)
        setParameter (source, id, value);

    const auto block = stateOf (source);
    ZelkProcessor target;
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    // An exact comparison of normalised values, so the number text in the state must carry full
    // float precision.
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_FLOAT_EQ (getParameter (target, "tuning"), 431.7f);
    EXPECT_FLOAT_EQ (getParameter (target, "formant"), -7.77f);
}

TEST (SavedState, RefusedBlocksChangeNothing)
{
    ZelkProcessor source;
    // Moves a value off its default, so a block that was wrongly accepted would show in the
    // target.
    setParameter (source, "amount", 10.0f);
    auto good = stateOf (source);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (good.getData()) + 8, static_cast<int> (good.getSize()) - 9);

    juce::MemoryBlock wrongMagic (good);
    static_cast<uint8_t*> (wrongMagic.getData())[0] = 0x57;

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // One way of being refused per row: header without text, no bytes, a changed first byte, a
    // length of zero or below, and text that does not parse. The last text really is 22 bytes
    // long, so its length field is not what gets it refused.
    const Case cases[] {
        { "eight bytes", juce::MemoryBlock (good.getData(), 8) },
        { "empty", juce::MemoryBlock() },
        { "wrong magic", wrongMagic },
        { "zero length", blockWithText (text, 0) },
        { "negative length", blockWithText (text, -5) },
        { "not XML", blockWithText ("this is not xml at all", 22) },
    };

    for (const auto& c : cases)
    {
        ZelkProcessor target;
        const auto before = allValues (target);
        // The tree is compared as well as the values, since it could be replaced or gain
        // properties while every parameter kept its value.
        const auto treeBefore = target.apvts.copyState().toXmlString();
        target.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (allValues (target), before) << c.what;
        EXPECT_EQ (target.apvts.copyState().toXmlString(), treeBefore) << c.what;
    }
}

TEST (SavedState, LengthFieldBeyondTheBytesIsCut)
{
    // The length field claims 100000 bytes and the block holds far fewer; the text is read up to
    // the end of the block and still applies.
    const auto block = blockWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS><PARAM id="amount" value="12.5"/></PARAMS>)", 100000);
    ZelkProcessor target;
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_FLOAT_EQ (getParameter (target, "amount"), 12.5f);
}

TEST (SavedState, ForeignRootAndPartialDocument)
{
    const auto block = blockWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <OTHER>)"
                                      R"(<PARAM id="mix" value="25"/><SOMETHING id="root" value="2"/>)"
                                      R"(<PARAM id="vibrato"/><PARAM id="nothing" value="3"/><PARAM id="tuning" value="999"/></OTHER>)");
    ZelkProcessor target;
    // Both values are moved off their defaults first. Otherwise a parameter reset to its default
    // and one left alone would look the same.
    setParameter (target, "vibrato", 50.0f);
    setParameter (target, "amount", 40.0f);
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    EXPECT_FLOAT_EQ (getParameter (target, "mix"), 25.0f);
    EXPECT_FLOAT_EQ (getParameter (target, "root"), 2.0f);     // any tag with a known id applies
    EXPECT_FLOAT_EQ (getParameter (target, "vibrato"), 0.0f);  // no value: the default
    EXPECT_FLOAT_EQ (getParameter (target, "amount"), 40.0f);  // not named: kept
    EXPECT_FLOAT_EQ (getParameter (target, "tuning"), 466.0f); // fitted to the range

    const auto saved = stateOf (target);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
    // The loaded tree is kept, not just its values: the foreign root tag and the element with an
    // unknown id come out in the next save.
    EXPECT_TRUE (text.contains ("<OTHER>"));
    EXPECT_TRUE (text.contains ("id=\"nothing\""));
}

TEST (SavedState, ValueTextsAreSavedBackAsTheNumbersLoaded)
{
    // Text after a number: what is loaded is what the next save holds.
    const auto block = blockWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS>)"
                                      R"(<PARAM id="amount" value="2wlat"/><PARAM id="mix" value="7.5abc"/></PARAMS>)");
    ZelkProcessor first;
    first.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    const auto saved = stateOf (first);
    ZelkProcessor second;
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // The first processor holds what the odd text gave, the second what the save of that gave. The
    // number at the front is what counts, so "2wlat" is 2.
    EXPECT_EQ (allValues (second), allValues (first));
    EXPECT_FLOAT_EQ (getParameter (first, "amount"), 2.0f);
    EXPECT_FLOAT_EQ (getParameter (first, "mix"), 7.5f);
}

TEST (SavedState, ChildrenNamingNoParameterAreSavedBackAsLoaded)
{
    // One child has an id that no parameter uses, the other has no id at all. The value 1.5e3x
    // starts like a number, so it would show if foreign values were tidied into numbers as well.
    const juce::String extra = R"(<EXTRA id="foo" value="hello world"/>)";
    const juce::String note = R"(<NOTE value="1.5e3x"/>)";
    const auto block = blockWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS>)" + extra + note + "</PARAMS>");
    ZelkProcessor target;
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

    const auto saved = stateOf (target);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
    EXPECT_TRUE (text.contains (extra)) << text;
    EXPECT_TRUE (text.contains (note)) << text;
}

TEST (SavedState, PropertiesOfOneNameOnAParameterKeepTheFirst)
{
    // A "base64:" attribute is a binary property of the name after the prefix, so an element
    // may give two properties one name; among text and binary values and a nested element that
    // must all be written again as they were read.
    const auto blob = juce::MemoryBlock ("hello", 5).toBase64Encoding();
    const auto block = blockWithText (R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMS>)"
                                      R"(<PARAM id="mix" note="a &amp; &quot;b&quot; &lt;c&gt;" value="30" base64:value=")"
                                      + blob + R"(" other="1" base64:note=")" + blob + "\" base64:blob=\"" + blob
                                      + R"("><SUB k="1"/></PARAM></PARAMS>)");
    ZelkProcessor target;
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_FLOAT_EQ (getParameter (target, "mix"), 30.0f);

    const auto saved = stateOf (target);
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, static_cast<int> (saved.getSize()) - 9);
    // The text value 30 and the text note come first and win over the binary ones of the same
    // name; the blob has no rival and stays binary. The parameter's value moves to the end and is
    // written as the number 30.0, while the other properties keep their order.
    EXPECT_TRUE (text.contains (R"(<PARAM id="mix" note="a &amp; &quot;b&quot; &lt;c&gt;" other="1" base64:blob=")" + blob
                                + R"(" value="30.0"><SUB k="1"/></PARAM>)"))
        << text;
}
