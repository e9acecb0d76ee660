#include "ZelkProcessor.h"

#include "Parameters.h"
#include "StateReader.h"
#include "../catalogue/MaqamCatalogue.h"
#include "../editor/ZelkEditor.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
    constexpr float vibratoRateHz = 5.5f;
    constexpr double meterClarityThreshold = 0.3;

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

    // The framework's XML conversion makes one property per attribute, so "base64:v" and "v"
    // give two properties named v; it reads the first, and so does the next load. Only the
    // first of each name is kept, which is the one a lookup by name finds.
    juce::ValueTree withFirstOfEachProperty (juce::ValueTree& child)
    {
        juce::ValueTree result (child.getType());
        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto name = child.getPropertyName (i);
            if (! result.hasProperty (name))
                result.setProperty (name, child[name], nullptr);
        }

        std::vector<juce::ValueTree> grandchildren (child.begin(), child.end());
        child.removeAllChildren (nullptr);
        for (auto& grandchild : grandchildren)
            result.appendChild (grandchild, nullptr);
        return result;
    }

    // The value a parameter holds after it is given a real-world value: the framework fits it
    // to the range and step on the way in and converts it back the same way on the way out.
    float settledValue (const juce::RangedAudioParameter& parameter, float value)
    {
        // A few rounds reach the fixed point; once there, a round changes nothing.
        for (int i = 0; i < 4; ++i)
            value = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
        return value;
    }

    // A value counts as the number it starts with, as the framework reads it; one that is no
    // number at all ("nan") or none, as the default. The child is given exactly the value its
    // parameter will hold, so that what the next save writes does not depend on what the
    // parameter held before.
    void settleValue (juce::ValueTree& child, const juce::RangedAudioParameter& parameter)
    {
        const juce::Identifier value ("value");
        const auto number = child.hasProperty (value) ? static_cast<double> (child[value]) : std::nan ("");
        const auto wanted = std::isnan (number) ? parameter.convertFrom0to1 (parameter.getDefaultValue())
                                                : static_cast<float> (number);

        child.removeProperty (value, nullptr);
        child.setProperty (value, static_cast<double> (settledValue (parameter, wanted)), nullptr);
    }
}

// The framework connects a parameter named by several children to the last of them, and
// would save the others again with values it never applied; only that last one is kept.
// Children that name no parameter stay as they were loaded. One pass from the end finds the
// last child of each parameter; parameters no child names keep their current values.
void ZelkProcessor::tidyLoadedTree (juce::ValueTree& tree)
{
    std::unordered_map<juce::String, juce::RangedAudioParameter*> byId;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            byId.emplace (ranged->paramID, ranged);

    std::unordered_set<const juce::RangedAudioParameter*> named;
    std::vector<juce::ValueTree> kept;
    std::vector<juce::RangedAudioParameter*> namedBy;
    kept.reserve (static_cast<size_t> (tree.getNumChildren()));
    namedBy.reserve (static_cast<size_t> (tree.getNumChildren()));
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto found = byId.find (child["id"].toString());
        auto* parameter = found != byId.end() ? found->second : nullptr;
        if (parameter != nullptr && ! named.insert (parameter).second)
            continue; // a later child names it

        kept.push_back (child);
        namedBy.push_back (parameter);
    }

    tree.removeAllChildren (nullptr);
    for (size_t i = kept.size(); i-- > 0;)
    {
        auto child = kept[i];
        if (auto* parameter = namedBy[i])
        {
            if (hasRepeatedPropertyNames (child))
                child = withFirstOfEachProperty (child);
            settleValue (child, *parameter);
        }
        tree.appendChild (child, nullptr);
    }

    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (named.count (ranged) == 0)
                tree.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->paramID },
                                                              { "value", ranged->convertFrom0to1 (ranged->getValue()) } }),
                                  nullptr);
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
    auto tree = StateReader::readBlock (data, sizeInBytes);
    if (! tree.isValid())
        return;

    tidyLoadedTree (tree);
    if (! StateReader::savesWithinBounds (tree))
        return; // its next save would not load

    apvts.replaceState (tree);
}

bool ZelkProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = channelCount (layouts.getMainInputChannelSet());
    const auto out = channelCount (layouts.getMainOutputChannelSet());
    return in >= 1 && in <= 2 && out >= 1 && out <= 2;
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
