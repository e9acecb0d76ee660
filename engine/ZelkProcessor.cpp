#include "ZelkProcessor.h"

#include "Parameters.h"
#include "XmlTextCheck.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../editor/ZelkEditor.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace
{
    constexpr float vibratoRateHz = 5.5f;
    constexpr double meterClarityThreshold = 0.3;
    constexpr int deepestStateNesting = 16; // a saved state nests two deep

    bool isOn (const std::atomic<float>* value) { return QuarterToneGrid::isOn (value->load()); }

    int channelCount (const juce::AudioChannelSet& set) { return set.size(); }

    // Property names are pooled, so one address stands for each distinct name.
    bool hasRepeatedPropertyNames (const juce::ValueTree& child)
    {
        std::vector<const void*> names;
        names.reserve (static_cast<size_t> (child.getNumProperties()));
        for (int i = 0; i < child.getNumProperties(); ++i)
            names.push_back (child.getPropertyName (i).getCharPointer().getAddress());

        std::sort (names.begin(), names.end());
        return std::adjacent_find (names.begin(), names.end()) != names.end();
    }

    void writeAttributeValue (juce::MemoryOutputStream& out, const juce::String& value)
    {
        for (auto* c = value.toRawUTF8(); *c != 0; ++c)
        {
            if (*c == '&')
                out << "&amp;";
            else if (*c == '"')
                out << "&quot;";
            else
                out.writeByte (*c);
        }
    }

    // An attribute given twice counts once: the first, the one the framework reads. The tree can
    // neither drop the later of two same-named properties nor add one without searching all the
    // others, and gives values by name only; so the child is taken apart through its stream
    // form, which lists every property in order, and read back as one tag by the XML reader,
    // which adds attributes without a search.
    juce::ValueTree withFirstOfEachProperty (juce::ValueTree& child)
    {
        juce::MemoryOutputStream stream;
        child.writeToStream (stream);
        juce::MemoryInputStream in (stream.getData(), stream.getDataSize(), false);
        juce::MemoryOutputStream tag;
        tag << "<" << in.readString();

        std::unordered_set<const void*> seen;
        const auto numProperties = in.readCompressedInt();
        for (int i = 0; i < numProperties; ++i)
        {
            in.readString();
            const auto value = juce::var::readFromStream (in);
            const auto name = child.getPropertyName (i);
            if (! seen.insert (name.getCharPointer().getAddress()).second)
                continue;

            if (const auto* block = value.getBinaryData())
            {
                tag << " base64:" << name.toString() << "=\"" << block->toBase64Encoding() << "\"";
            }
            else
            {
                tag << " " << name.toString() << "=\"";
                writeAttributeValue (tag, value.toString());
                tag << "\"";
            }
        }
        tag << "/>";

        const auto xml = juce::parseXML (tag.toString());
        if (xml == nullptr)
            return child;

        auto result = juce::ValueTree::fromXml (*xml);
        std::vector<juce::ValueTree> grandchildren (child.begin(), child.end());
        child.removeAllChildren (nullptr);
        for (auto& grandchild : grandchildren)
            result.appendChild (grandchild, nullptr);
        return result;
    }

    // The framework connects a parameter named by several children to the last of them, and
    // would save the others again with values it never applied; only that last one is kept.
    void dropShadowedChildren (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
    {
        juce::StringArray seen;
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            const auto id = tree.getChild (i)["id"].toString();
            if (state.getParameter (id) == nullptr)
                continue;

            if (seen.contains (id))
                tree.removeChild (i, nullptr);
            else
                seen.add (id);
        }
    }

    // A value counts as the number it starts with, as the framework reads it, and the next save
    // writes that number; one that is no number at all ("nan") counts as missing, giving the default.
    // Children that name no parameter stay as they were loaded.
    void tidyParameterValues (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
    {
        const juce::Identifier value ("value");
        dropShadowedChildren (tree, state);

        for (int i = 0; i < tree.getNumChildren(); ++i)
        {
            auto child = tree.getChild (i);
            if (state.getParameter (child["id"].toString()) == nullptr)
                continue;

            if (hasRepeatedPropertyNames (child))
            {
                child = withFirstOfEachProperty (child);
                tree.removeChild (i, nullptr);
                tree.addChild (child, i, nullptr);
            }

            if (! child.hasProperty (value))
                continue;

            const auto number = static_cast<double> (child[value]);
            child.removeProperty (value, nullptr);
            if (! std::isnan (number))
                child.setProperty (value, number, nullptr);
        }
    }
}

ZelkProcessor::ZelkProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMS", createParameterLayout())
{
    amountParam = apvts.getRawParameterValue (ParamIds::amount);
    speedParam = apvts.getRawParameterValue (ParamIds::speed);
    mixParam = apvts.getRawParameterValue (ParamIds::mix);
    rootParam = apvts.getRawParameterValue (ParamIds::root);
    tuningParam = apvts.getRawParameterValue (ParamIds::tuning);
    vibratoParam = apvts.getRawParameterValue (ParamIds::vibrato);
    lowLatencyParam = apvts.getRawParameterValue (ParamIds::lowlat);

    for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
    {
        degreeOnParams[i] = apvts.getRawParameterValue (ParamIds::degreeOn (i));
        degreeBypassParams[i] = apvts.getRawParameterValue (ParamIds::degreeBypass (i));
    }
}

ZelkProcessor::~ZelkProcessor() = default;

juce::String ZelkProcessor::getPageFileName() const { return JucePlugin_AAXPageTableFile; }
const juce::String ZelkProcessor::getName() const { return "Velmaro"; }

void ZelkProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate);
    bypassFadeStep = 1.0f / static_cast<float> (std::max (1L, std::lround (sampleRate * bypassFadeSeconds)));
    monoBuffer.setSize (1, juce::jmax (maximumExpectedSamplesPerBlock, minimumBlockCapacity));
    setLatencySamples (engine.latency);
}

void ZelkProcessor::releaseResources() {}

void ZelkProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { render (buffer, false); }

void ZelkProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { render (buffer, true); }

void ZelkProcessor::render (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numSamples == 0 || numChannels == 0)
        return;

    engine.correctionAmount = amountParam->load() * 0.01f;
    engine.correctionMs = speedToMs (speedParam->load());
    engine.wetMix = mixParam->load() * 0.01f;
    engine.vibratoDepthCents = vibratoParam->load() * 0.5f;
    engine.vibratoRateHz = vibratoRateHz;

    applyLowLatencySwitch();

    bool on[CorrectionEngine::gridSteps];
    bool bypass[CorrectionEngine::gridSteps];
    readGridFlags (on, bypass);
    engine.setDegrees (on, bypass, getRootFrequency());

    monoBuffer.setSize (1, numSamples, false, false, true);
    mixToMono (buffer, numSamples);

    // Channel 0 has been read into the mono mix and takes the delayed input from here on.
    auto* mono = monoBuffer.getWritePointer (0);
    auto* out = buffer.getWritePointer (0);
    const bool withDry = bypassed || bypassShare > 0.0f;
    if (withDry)
        engine.delayedInput (mono, out, numSamples);

    engine.process (mono, numSamples);

    if (withDry)
        fadeBypass (out, mono, numSamples, bypassed);
    else
        juce::FloatVectorOperations::copy (out, mono, numSamples);

    for (int ch = 1; ch < numChannels; ++ch)
        juce::FloatVectorOperations::copy (buffer.getWritePointer (ch), out, numSamples);

    publishDisplayValues();
}

// Moves the delayed input's share toward the bypass state, one ramp for each switch, and mixes
// the corrected signal into dryInOut by the remaining share. Both are at the same delay, so
// the ramp's ends are exactly the one and the other.
void ZelkProcessor::fadeBypass (float* dryInOut, const float* corrected, int numSamples, bool bypassed)
{
    int i = 0;
    for (; i < numSamples && (bypassed ? bypassShare < 1.0f : bypassShare > 0.0f); ++i)
    {
        bypassShare = bypassed ? std::min (1.0f, bypassShare + bypassFadeStep) : std::max (0.0f, bypassShare - bypassFadeStep);
        dryInOut[i] = (1.0f - bypassShare) * corrected[i] + bypassShare * dryInOut[i];
    }

    if (! bypassed)
        juce::FloatVectorOperations::copy (dryInOut + i, corrected + i, numSamples - i);
}

void ZelkProcessor::applyLowLatencySwitch()
{
    const bool low = isOn (lowLatencyParam);

    if (low == lastLowLatency)
        return;

    engine.lowLatency = low;
    engine.latency = low ? engine.latencyLow : engine.latencyNormal;
    engine.tracker.adaptiveWindow = low;
    setLatencySamples (engine.latency);
    lastLowLatency = low;
}

// A flag set reaches the engine only once two consecutive blocks have read it, so that
// a set the editor is still writing one flag at a time never does.
void ZelkProcessor::readGridFlags (bool (&on)[CorrectionEngine::gridSteps], bool (&bypass)[CorrectionEngine::gridSteps])
{
    uint32_t onMask = 0;
    uint32_t bypassMask = 0;

    for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
    {
        if (isOn (degreeOnParams[i])) onMask |= 1u << i;
        if (isOn (degreeBypassParams[i])) bypassMask |= 1u << i;
    }

    if (! masksInitialised)
    {
        activeOnMask = lastOnMask = onMask;
        activeBypassMask = lastBypassMask = bypassMask;
        masksInitialised = true;
    }

    if (onMask == lastOnMask && bypassMask == lastBypassMask)
    {
        activeOnMask = onMask;
        activeBypassMask = bypassMask;
    }

    lastOnMask = onMask;
    lastBypassMask = bypassMask;

    for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
    {
        on[i] = ((activeOnMask >> i) & 1u) != 0;
        bypass[i] = ((activeBypassMask >> i) & 1u) != 0;
    }
}

// With one input channel the second channel of a stereo output carries no input, so
// only a block with two input channels is averaged.
void ZelkProcessor::mixToMono (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    auto* mono = monoBuffer.getWritePointer (0);
    const auto* left = buffer.getReadPointer (0);

    if (buffer.getNumChannels() < 2 || getTotalNumInputChannels() < 2)
    {
        juce::FloatVectorOperations::copy (mono, left, numSamples);
        return;
    }

    const auto* right = buffer.getReadPointer (1);
    for (int i = 0; i < numSamples; ++i)
        mono[i] = (left[i] + right[i]) * 0.5f;
}

void ZelkProcessor::publishDisplayValues()
{
    const bool valid = engine.clarity > meterClarityThreshold && engine.detectedHz > 0.0;
    meterHasPitch.store (valid);

    if (! valid)
        return;

    const auto target = engine.targetFrequencyFor (engine.detectedHz);
    const auto cents = QuarterToneGrid::centsPerOctave * std::log2 (engine.detectedHz / target);
    meterCents.store (static_cast<float> (cents < -100.0 ? -100.0 : std::min (100.0, cents)));

    const auto k = std::lround (12.0 * std::log2 (target / QuarterToneGrid::referenceC));
    const auto pitchClass = static_cast<int> (k % 12);
    meterNoteIndex.store (pitchClass < 0 ? pitchClass + 12 : pitchClass);
}

double ZelkProcessor::getTailLengthSeconds() const { return 0.0; }
bool ZelkProcessor::acceptsMidi() const { return false; }
bool ZelkProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ZelkProcessor::createEditor() { return new ZelkEditor (*this); }
bool ZelkProcessor::hasEditor() const { return true; }

int ZelkProcessor::getNumPrograms() { return 1; }
int ZelkProcessor::getCurrentProgram() { return 0; }
void ZelkProcessor::setCurrentProgram (int) {}
const juce::String ZelkProcessor::getProgramName (int) { return {}; }
void ZelkProcessor::changeProgramName (int, const juce::String&) {}

void ZelkProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void ZelkProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! isSafeToParse (data, sizeInBytes))
        return;

    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    tidyParameterValues (tree, apvts);

    // The tree would give a parameter it does not name its default; a partial state keeps
    // the current value instead.
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! tree.getChildWithProperty ("id", ranged->paramID).isValid())
                tree.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->paramID },
                                                              { "value", ranged->convertFrom0to1 (ranged->getValue()) } }),
                                  nullptr);

    apvts.replaceState (tree);
}

bool ZelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = channelCount (layouts.getMainInputChannelSet());
    const auto out = channelCount (layouts.getMainOutputChannelSet());
    return in >= 1 && in <= 2 && out >= 1 && out <= 2;
}

// The framework's XML reader runs past the end of text that stops inside a UTF-8 sequence,
// follows nested elements one stack frame each until the stack runs out, and does not finish
// some other texts at all; such a block is refused before it gets there.
bool ZelkProcessor::isSafeToParse (const void* data, int sizeInBytes)
{
    constexpr int headerSize = 8;
    if (sizeInBytes <= headerSize)
        return true; // the framework refuses it by itself

    const auto lengthField = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));
    const auto textLength = juce::jmin (lengthField, sizeInBytes - headerSize);
    const auto* text = static_cast<const char*> (data) + headerSize;
    return textLength <= 0
           || (juce::CharPointer_UTF8::isValidString (text, textLength) && xmlNestsWithin (text, textLength, deepestStateNesting));
}

double ZelkProcessor::getRootFrequency() const
{
    const auto rootNote = static_cast<int> (rootParam->load());
    return noteToFrequency (rootNote, static_cast<double> (tuningParam->load()));
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZelkProcessor();
}
