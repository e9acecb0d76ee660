#pragma once

#include "CorrectionEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class ZelkProcessor : public juce::AudioProcessor
{
public:
    ZelkProcessor();
    ~ZelkProcessor() override;

    // The AAX page-table file; an AAX build takes the same name from JucePlugin_AAXPageTableFile.
    juce::String getPageFileName() const;
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // The host's bypass: the input delayed by the reported latency, while the engine keeps listening.
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getRootFrequency() const;

    juce::AudioProcessorValueTreeState apvts;

    // Display values: written by the audio thread at the end of a block, read by the editor.
    std::atomic<float> meterCents { 0.0f };
    std::atomic<int> meterNoteIndex { -1 };
    std::atomic<bool> meterHasPitch { false };

    // The engine is the audio thread's alone; exposed for inspection in tests.
    CorrectionEngine engine;

private:
    static constexpr int minimumBlockCapacity = 8192;
    static constexpr double bypassFadeSeconds = 0.005;

    void render (juce::AudioBuffer<float>& buffer, bool bypassed);
    void applyLowLatencySwitch();
    void readGridFlags (bool (&on)[CorrectionEngine::gridSteps], bool (&bypass)[CorrectionEngine::gridSteps]);
    void mixToMono (const juce::AudioBuffer<float>& buffer, int numSamples);
    void fadeBypass (float* dryInOut, const float* corrected, int numSamples, bool bypassed);
    void publishDisplayValues();
    void tidyLoadedTree (juce::ValueTree& tree);

    juce::AudioBuffer<float> monoBuffer;

    // The output's share of delayed input: 0 or 1 but for a ramp after each switch of the bypass.
    float bypassShare = 0.0f;
    float bypassFadeStep = 1.0f;

    std::atomic<float>* amountParam = nullptr;
    std::atomic<float>* speedParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* rootParam = nullptr;
    std::atomic<float>* tuningParam = nullptr;
    std::atomic<float>* vibratoParam = nullptr;
    std::atomic<float>* lowLatencyParam = nullptr;
    bool lastLowLatency = false; // the switch as the previous block saw it; equals engine.lowLatency, which only applyLowLatencySwitch writes
    std::atomic<float>* degreeOnParams[CorrectionEngine::gridSteps] {};
    std::atomic<float>* degreeBypassParams[CorrectionEngine::gridSteps] {};
    uint32_t activeOnMask = 0;
    uint32_t activeBypassMask = 0;
    uint32_t lastOnMask = 0;
    uint32_t lastBypassMask = 0;
    bool masksInitialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZelkProcessor)
};
