// One processor used from every thread a host and the editor would use at once: audio,
// state saves and loads, parameter writes, the low-latency switch, and the editor's timer and
// painting on the message thread. Run under ThreadSanitizer, this is the data-race check.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace testing_helpers;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int runMilliseconds = 3000;
    constexpr int latencyNormal = 822;
    constexpr int latencyLow = 403;

    // The 58 parameters an editor or host may write; "lowlat" has a thread of its own.
    std::vector<juce::RangedAudioParameter*> writableParameters (ZelkProcessor& processor)
    {
        std::vector<juce::RangedAudioParameter*> result;
        for (const char* id : { ParamIds::maqam, ParamIds::root, ParamIds::amount, ParamIds::speed, ParamIds::mix,
                                ParamIds::tuning, ParamIds::roothf, ParamIds::vibrato, ParamIds::formant })
            result.push_back (processor.apvts.getParameter (id));
        for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
            result.push_back (processor.apvts.getParameter (ParamIds::degreeOn (i)));
        for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
            result.push_back (processor.apvts.getParameter (ParamIds::degreeBypass (i)));
        return result;
    }

    // What the audio thread saw; written by it alone and read after it has been joined.
    struct AudioThreadFindings
    {
        int blocks = 0;
        int nonFiniteBlocks = 0;
        int unexpectedLatencies = 0;
        int lastUnexpectedLatency = 0;
    };

    void runAudio (ZelkProcessor& processor, const std::atomic<bool>& running, AudioThreadFindings& findings)
    {
        const auto voice = harmonicTone (207.0, rate, 44100, { 0.4f, 0.2f, 0.1f, 0.05f });
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        size_t cursor = 0;

        while (running.load())
        {
            for (int i = 0; i < blockSize; ++i, ++cursor)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, voice[cursor % voice.size()]);

            processor.processBlock (buffer, midi);

            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));

            // The audio thread is the only one that changes the latency once prepared.
            const int latency = processor.getLatencySamples();
            if (latency != latencyNormal && latency != latencyLow)
            {
                ++findings.unexpectedLatencies;
                findings.lastUnexpectedLatency = latency;
            }

            findings.nonFiniteBlocks += finite ? 0 : 1;
            ++findings.blocks;
        }
    }

    void runStateSaveAndLoad (ZelkProcessor& processor, const std::atomic<bool>& running, std::atomic<int>& rounds)
    {
        while (running.load())
        {
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            rounds.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // Writes every parameter, the grid flags one by one after the maqam, as the chooser does.
    void runParameterWrites (ZelkProcessor& processor, const std::atomic<bool>& running, std::atomic<int>& rounds)
    {
        const auto parameters = writableParameters (processor);
        juce::Random random (58);

        while (running.load())
        {
            for (auto* parameter : parameters)
                parameter->setValueNotifyingHost (random.nextFloat());
            for (int i = 0; i < CorrectionEngine::gridSteps; ++i)
                processor.apvts.getParameter (ParamIds::degreeOn (i))->setValueNotifyingHost (random.nextBool() ? 1.0f : 0.0f);
            rounds.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    void runLowLatencyToggles (ZelkProcessor& processor, const std::atomic<bool>& running, std::atomic<int>& rounds)
    {
        auto* lowLatency = processor.apvts.getParameter (ParamIds::lowlat);
        bool on = false;

        while (running.load())
        {
            on = ! on;
            lowLatency->setValueNotifyingHost (on ? 1.0f : 0.0f);
            rounds.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    }

    class WindowPainter : private juce::Timer
    {
    public:
        WindowPainter (juce::Component& window, ZelkProcessor& p, int milliseconds)
            : editor (window), processor (p),
              end (juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds))
        {
            startTimer (20);
        }

        int paints = 0;
        int badNoteIndices = 0;
        int badLatencies = 0;

    private:
        void timerCallback() override
        {
            const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
            paints += snapshot.isValid() ? 1 : 0;

            const int note = processor.meterNoteIndex.load();
            badNoteIndices += (note < -1 || note > 11) ? 1 : 0;

            // Where a host reads the latency after the plug-in has announced a change.
            const int latency = processor.getLatencySamples();
            badLatencies += (latency != latencyNormal && latency != latencyLow) ? 1 : 0;

            if (juce::Time::getMillisecondCounter() >= end)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        juce::Component& editor;
        ZelkProcessor& processor;
        const juce::uint32 end;
    };
}

TEST (RobustnessConcurrency, EveryThreadAtOnceKeepsAudioFiniteAndLatencyLegal)
{
    ScopedUserSettings userSettings;
    auto processor = makePreparedProcessor (rate, blockSize);
    ASSERT_EQ (processor->getLatencySamples(), latencyNormal);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);

    std::atomic<bool> running { true };
    std::atomic<int> stateRounds { 0 }, parameterRounds { 0 }, toggleRounds { 0 };
    AudioThreadFindings audio;

    std::thread audioThread (runAudio, std::ref (*processor), std::cref (running), std::ref (audio));
    std::thread stateThread (runStateSaveAndLoad, std::ref (*processor), std::cref (running), std::ref (stateRounds));
    std::thread parameterThread (runParameterWrites, std::ref (*processor), std::cref (running), std::ref (parameterRounds));
    std::thread toggleThread (runLowLatencyToggles, std::ref (*processor), std::cref (running), std::ref (toggleRounds));

    // The message thread runs its dispatch loop: the editor's own timer, the attachments'
    // updates and a painter that snapshots the whole window, until the painter stops it.
    WindowPainter painter (*editor, *processor, runMilliseconds);
    juce::MessageManager::getInstance()->runDispatchLoop();

    running = false;
    for (auto* thread : { &audioThread, &stateThread, &parameterThread, &toggleThread })
        thread->join();
    editor.reset();

    EXPECT_GT (audio.blocks, 100);
    EXPECT_GT (stateRounds.load(), 10);
    EXPECT_GT (parameterRounds.load(), 10);
    EXPECT_GT (toggleRounds.load(), 10);
    EXPECT_GT (painter.paints, 10);

    EXPECT_EQ (audio.nonFiniteBlocks, 0);
    EXPECT_EQ (audio.unexpectedLatencies, 0) << "last seen: " << audio.lastUnexpectedLatency;
    EXPECT_EQ (painter.badNoteIndices, 0);
    EXPECT_EQ (painter.badLatencies, 0);
}
