#pragma once

// The built VST3 loaded through JUCE's own VST3 hosting code, as a host sees it.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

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

    inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* p : instance.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }
}
