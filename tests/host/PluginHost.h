#pragma once

// The built VST3 loaded through JUCE's own VST3 hosting code, as a host sees it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace plugin_host
{
    // What a host is given: on Linux the bundle, whose module lies at
    // Velmaro.vst3/Contents/x86_64-linux/Velmaro.so; JUCE 7 on Windows refuses the bundle folder
    // and loads the module inside it, Velmaro.vst3/Contents/x86_64-win/Velmaro.vst3.
    inline juce::File pluginFile()
    {
        const juce::File module (VELMARO_VST3_MODULE);
#if JUCE_WINDOWS
        return module;
#else
        return module.getParentDirectory().getParentDirectory().getParentDirectory();
#endif
    }

    struct Host
    {
        Host()
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format.findAllTypesForFile (types, pluginFile().getFullPathName());
            if (types.size() == 1)
                description = *types[0];
        }

        std::unique_ptr<juce::AudioPluginInstance> create (double rate, int blockSize)
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (description, rate, blockSize, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return instance;
        }

        juce::VST3PluginFormat format;
        juce::PluginDescription description;
    };

    // The plug-in announces a new latency through the host's message thread.
    inline void deliverHostMessages()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    // The plug-in's own state block inside what the host keeps: JUCE's host wraps the
    // component's state, base64 in XML, and the plug-in client appends private data to it.
    inline juce::MemoryBlock hostStateFor (const juce::MemoryBlock& pluginState)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    }

    inline juce::MemoryBlock pluginStateIn (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
            if (auto* child = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (child->getAllSubText());

        if (component.getSize() < 8)
            return {};
        const auto textLength = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
        component.setSize (juce::jmin (component.getSize(), static_cast<size_t> (textLength) + 9));
        return component;
    }

    // Runs a host call on a thread whose stack is 1 MB, the default for a Windows host's main
    // thread, while this thread serves the message-thread lock the host's state calls take.
    inline bool runOnSmallStack (std::function<void()> call)
    {
        struct Runner : juce::Thread
        {
            explicit Runner (std::function<void()> f) : juce::Thread ("host call", 1 << 20), function (std::move (f)) {}
            void run() override { function(); }
            std::function<void()> function;
        };

        Runner runner (std::move (call));
        if (! runner.startThread())
            return false;

        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (runner.isThreadRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        return runner.waitForThreadToExit (1000);
    }

    inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }
}
