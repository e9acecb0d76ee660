/*
 * Drives the plug-in processor as a host would and checks its bus rules, latency reports, engine
 * state and audio output. Parameter edits wait in the processor until a block with samples is
 * processed, so the engine checks run in a set order: change a parameter, process a block, then
 * inspect the engine. Silent blocks are enough for those checks, because the state under test
 * comes from the parameters and not from the audio. The last two tests send real signals through
 * an empty grid and compare the output with a delayed copy of the input.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testing_helpers;

namespace
{
    // Records each latency value the processor announces, in order, so a test can tell a repeated
    // announcement from a single one. It registers itself for its own lifetime and keeps a
    // reference, so declare it after the processor; it is then destroyed first and unregisters
    // from a live object.
    struct LatencyWatcher : juce::AudioProcessorListener
    {
        explicit LatencyWatcher (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
        ~LatencyWatcher() override { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
        {
            // Other kinds of change also arrive through this callback, and recording them would
            // add entries that are not latency reports.
            if (details.latencyChanged)
                reports.push_back (p->getLatencySamples());
        }

        juce::AudioProcessor& processor;
        std::vector<int> reports;
    };

    // Runs one block of zeros through the processor. A numSamples of 0 is allowed and gives the
    // empty block that several tests rely on.
    void processSilence (ZelkProcessor& processor, int numSamples, int numChannels = 2)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    // Packs the on flags held by the engine into bits 0 to 23, one per degree. It reads what the
    // last blocks handed over, not the parameters, so a pending edit does not show here.
    uint32_t engineOnMask (const ZelkProcessor& processor)
    {
        uint32_t mask = 0;
        for (int i = 0; i < 24; ++i)
            if (processor.engine.degreeOn[i])
                mask |= 1u << i;
        return mask;
    }

    // The seven degrees that are on in a freshly prepared processor once its first block has run.
    constexpr uint32_t sikahMask = (1u << 2) | (1u << 6) | (1u << 10) | (1u << 13) | (1u << 16) | (1u << 20) | (1u << 23);
}

TEST (Processor, FixedQueries)
{
    ZelkProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmaro");
    EXPECT_EQ (processor.getPageFileName(), "Velmaro.PageTables.xml");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Both calls must be accepted without effect: the current program stays 0 and its name stays
    // empty. Index 7 is outside the single program and still has to give an empty name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "x");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    EXPECT_TRUE (processor.getProgramName (7).isEmpty());

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
}

TEST (Processor, FactoryMakesIndependentProcessors)
{
    std::unique_ptr<juce::AudioProcessor> a (createPluginFilter());
    std::unique_ptr<juce::AudioProcessor> b (createPluginFilter());
    ASSERT_NE (dynamic_cast<ZelkProcessor*> (a.get()), nullptr);
    // Index 2 starts at the normalised value 1, so moving it to 0 in one instance would show up in
    // the other if they shared parameter state.
    a->getParameters()[2]->setValueNotifyingHost (0.0f);
    EXPECT_EQ (b->getParameters()[2]->getValue(), 1.0f);
}

TEST (Processor, BusLayouts)
{
    ZelkProcessor processor;
    using Set = juce::AudioChannelSet;
    // One input and output pairing with the expected verdict. Mono and stereo mix freely, and two
    // discrete channels count like stereo; a disabled side or more than two channels is refused.
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    // clang-format off
    const Case cases[] {
        { Set::mono(),               Set::mono(),         true },
        { Set::mono(),               Set::stereo(),       true },
        { Set::stereo(),             Set::mono(),         true },
        { Set::stereo(),             Set::stereo(),       true },
        { Set::discreteChannels (2), Set::stereo(),       true },
        { Set::disabled(),           Set::stereo(),       false },
        { Set::stereo(),             Set::disabled(),     false },
        { Set::createLCR(),          Set::stereo(),       false },
        { Set::stereo(),             Set::quadraphonic(), false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // With no input bus at all, the bus count differs from the processor's own, which is a
    // different case from a bus that is present but disabled.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noInputBus));
}

TEST (Processor, LatencyFollowsTheLowLatencySwitch)
{
    ZelkProcessor processor;
    LatencyWatcher watcher (processor);

    processor.prepareToPlay (44100.0, 512);
    EXPECT_EQ (processor.getLatencySamples(), 822);

    // The latency is already 822, so this block must not announce it again; the list keeps one
    // entry.
    processSilence (processor, 64);
    EXPECT_EQ (watcher.reports, (std::vector<int> { 822 }));

    setParameter (processor, "lowlat", 1.0f);
    processSilence (processor, 0); // an empty block sees nothing
    EXPECT_FALSE (processor.engine.lowLatency);
    processSilence (processor, 64);
    EXPECT_EQ (processor.getLatencySamples(), 403);
    EXPECT_TRUE (processor.engine.lowLatency);
    EXPECT_TRUE (processor.engine.tracker.adaptiveWindow);
    EXPECT_EQ (processor.engine.latency, 403);

    processSilence (processor, 64);
    EXPECT_EQ (watcher.reports, (std::vector<int> { 822, 403 }));

    // The engine is still in low latency mode from the earlier blocks, so preparing at the new
    // rate reports 433 directly, without passing through the longer value.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getLatencySamples(), 433);

    setParameter (processor, "lowlat", 0.0f);
    processSilence (processor, 64);
    EXPECT_EQ (processor.getLatencySamples(), 886);
    EXPECT_FALSE (processor.engine.tracker.adaptiveWindow);
    EXPECT_EQ (watcher.reports, (std::vector<int> { 822, 403, 433, 886 }));
}

TEST (Processor, FirstBlockWithTheSwitchOnReportsLowLatency)
{
    ZelkProcessor processor;
    setParameter (processor, "lowlat", 1.0f);
    processor.prepareToPlay (44100.0, 512);
    // Preparing goes by the engine's current mode and not by the parameter, so the long latency is
    // reported until the first block with samples picks up the switch.
    EXPECT_EQ (processor.getLatencySamples(), 822);
    processSilence (processor, 16);
    EXPECT_EQ (processor.getLatencySamples(), 403);
}

TEST (Processor, GridFlagsPassTheTwoBlockCheck)
{
    auto processor = makePreparedProcessor (44100.0);
    auto& p = *processor;

    processSilence (p, 32);
    EXPECT_EQ (engineOnMask (p), sikahMask) << "the first block takes its flags at once";

    // Blocks 2 to 5 leave the flags unchanged, so the edit that follows is first seen in block 6.
    for (int block = 2; block <= 5; ++block)
        processSilence (p, 32);

    // A changed flag must be seen in two blocks in a row. Block 6 sees degree 3 on for the first
    // time and keeps the old set; block 7 sees it again and passes it on.
    setParameter (p, "s3", 1.0f);
    processSilence (p, 32);
    EXPECT_EQ (engineOnMask (p), sikahMask) << "block 6 still hands the old set";
    processSilence (p, 32);
    EXPECT_EQ (engineOnMask (p), sikahMask | (1u << 3)) << "block 7 hands the new one";

    // The flag is on in block 8 and off again in block 9, so it never gets its second sighting.
    // Block 10 confirms that nothing was left pending.
    setParameter (p, "s0", 1.0f);
    processSilence (p, 32);
    setParameter (p, "s0", 0.0f);
    processSilence (p, 32);
    processSilence (p, 32);
    EXPECT_FALSE (p.engine.degreeOn[0]) << "a flag on for one block never arrives";

    setParameter (p, "b7", 1.0f);
    processSilence (p, 32);
    EXPECT_FALSE (p.engine.degreeBypass[7]);
    // If the empty block counted as the second sighting, the bypass would already be on here; it
    // has to wait for the next block with samples.
    processSilence (p, 0);
    EXPECT_FALSE (p.engine.degreeBypass[7]) << "an empty block counts for nothing";
    processSilence (p, 32);
    EXPECT_TRUE (p.engine.degreeBypass[7]);
}

TEST (Processor, RootFrequency)
{
    ZelkProcessor processor;
    struct Case
    {
        float root, tuning;
        double hz;
    };
    // Root 9 is the tuning note itself and each step is a twelfth of an octave. Root 11 at 466
    // gives 466 * 2^(2/12), about 523.067 Hz; root 0 at 440 gives 440 * 2^(-9/12), about 261.626
    // Hz.
    const Case cases[] { { 0, 440, 261.6255653 }, { 4, 440, 329.6275569 }, { 9, 440, 440.0 }, { 9, 415, 415.0 }, { 11, 466, 523.0673145 } };
    for (const auto& c : cases)
    {
        // The frequency is computed from the parameters on request, so this loop needs neither
        // preparation nor a block; the engine's own copy, checked below, does.
        setParameter (processor, "root", c.root);
        setParameter (processor, "tuning", c.tuning);
        EXPECT_NEAR (processor.getRootFrequency(), c.hz, 1.0e-4) << c.root << " at " << c.tuning;
    }

    auto prepared = makePreparedProcessor (44100.0);
    setParameter (*prepared, "root", 9.0f);
    processSilence (*prepared, 16);
    EXPECT_DOUBLE_EQ (prepared->engine.rootHz, 440.0);
}

TEST (Processor, EngineSettingsFromParameters)
{
    auto processor = makePreparedProcessor (44100.0);
    // Values are given in the parameters' own units. Amount and mix are percentages, so 40 becomes
    // 0.4 and 75 becomes 0.75; vibrato 20 becomes a depth of 10 cents, and speed 50 becomes a time
    // of 101 ms.
    setParameter (*processor, "amount", 40.0f);
    setParameter (*processor, "speed", 50.0f);
    setParameter (*processor, "mix", 75.0f);
    setParameter (*processor, "vibrato", 20.0f);
    processSilence (*processor, 16);

    const auto& engine = processor->engine;
    EXPECT_FLOAT_EQ (engine.correctionAmount, 0.4f);
    EXPECT_FLOAT_EQ (engine.correctionMs, 101.0f);
    EXPECT_FLOAT_EQ (engine.wetMix, 0.75f);
    EXPECT_FLOAT_EQ (engine.vibratoDepthCents, 10.0f);
    EXPECT_FLOAT_EQ (engine.vibratoRateHz, 5.5f);
}

TEST (Processor, EmptyBlockChangesNothing)
{
    auto processor = makePreparedProcessor (44100.0);
    setParameter (*processor, "amount", 10.0f);
    setParameter (*processor, "lowlat", 1.0f);
    // Two empty blocks are sent, with different channel counts, so neither repetition nor width
    // can push the pending edits through. The checks below expect the values from before the
    // edits, such as an amount of 1 and not 0.1.
    processSilence (*processor, 0);
    processSilence (*processor, 0, 1);

    EXPECT_EQ (processor->engine.sampleCount, 0);
    EXPECT_FLOAT_EQ (processor->engine.correctionAmount, 1.0f);
    EXPECT_FALSE (processor->engine.lowLatency);
    EXPECT_EQ (processor->getLatencySamples(), 822);
    EXPECT_EQ (processor->engine.onMaskCache, -1);
    EXPECT_FALSE (processor->meterHasPitch.load());
    EXPECT_EQ (processor->meterNoteIndex.load(), -1);

    // A block without channels has nothing to process either.
    juce::AudioBuffer<float> none (0, 64);
    juce::MidiBuffer midi;
    processor->processBlock (none, midi);
    EXPECT_EQ (processor->engine.sampleCount, 0);
}

// An empty grid keeps the read head at rate 1, so the output is the input, delayed.
TEST (Processor, MonoMixAndDelayedIdentity)
{
    struct Case
    {
        int ins, outs;
        float left, right, expected;
    };
    // Two inputs are averaged, so 0.4 and -0.2 give 0.1. With one input the left sample passes
    // unchanged, even when the buffer has a second channel for the output.
    const Case cases[] {
        { 1, 1, 0.4f, 0.0f, 0.4f },
        { 2, 2, 0.4f, -0.2f, 0.1f },
        { 2, 1, 0.4f, -0.2f, 0.1f },
        { 1, 2, 0.4f, 0.3f, 0.4f }, // the second channel of a one-input block carries no input
    };

    for (const auto& c : cases)
    {
        ZelkProcessor processor;
        processor.setPlayConfigDetails (c.ins, c.outs, 44100.0, 256);
        processor.prepareToPlay (44100.0, 256);
        // Done before the first block, which takes its flags at once, so the grid is empty from
        // the first sample on.
        setScaleSteps (processor, {});

        const int channels = std::max (c.ins, c.outs);
        juce::AudioBuffer<float> buffer (channels, 256);
        juce::MidiBuffer midi;
        std::vector<float> out;
        for (int block = 0; block < 8; ++block)
        {
            // Processing is in place and overwrites the buffer, so the input has to be written
            // again for each block.
            for (int i = 0; i < 256; ++i)
            {
                buffer.setSample (0, i, c.left);
                if (channels > 1)
                    buffer.setSample (1, i, c.right);
            }
            processor.processBlock (buffer, midi);
            // The result is mono and must be bit for bit the same in each buffer channel,
            // including the second one when there is a single output.
            for (int ch = 1; ch < channels; ++ch)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (0), buffer.getReadPointer (ch), 256 * sizeof (float)), 0);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        }

        // Silence lasts 831 samples: the latency of 822 plus 9 more. After that the constant input
        // must come through at its mixed level.
        for (int i = 0; i < 831; ++i)
            ASSERT_EQ (out[static_cast<size_t> (i)], 0.0f) << i;
        for (size_t i = 831; i < out.size(); ++i)
            ASSERT_NEAR (out[i], c.expected, 1.0e-6f) << c.ins << " in, " << c.outs << " out, sample " << i;
    }
}

// The block size must not alter the result, from single samples up to blocks much longer than the
// latency.
TEST (Processor, DelayedIdentityAtRatesAndBlockSizes)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int blockSize : { 1, 31, 512, 8192 })
        {
            auto processor = makePreparedProcessor (rate, blockSize);
            setScaleSteps (*processor, {});
            const auto input = sine (233.0, rate, 20000, 0.6f);
            const auto output = render (*processor, input, blockSize);
            const auto latency = processor->getLatencySamples();

            bool ok = true;
            for (int i = 0; i < 20000 && ok; ++i)
            {
                // Output sample i is input sample i - latency, but the first 9 input samples are
                // replaced by silence. At 44100 Hz the first audible index is 831, which carries
                // input sample 9.
                const float expected = i < latency + 9 ? 0.0f : input[static_cast<size_t> (i - latency)];
                // The loop ends at the first mismatch, so a broken delay gives one message per
                // combination instead of thousands.
                ok = std::abs (output[static_cast<size_t> (i)] - expected) < 1.0e-5f;
                EXPECT_TRUE (ok) << rate << " Hz, blocks of " << blockSize << ", sample " << i;
            }
        }
}
