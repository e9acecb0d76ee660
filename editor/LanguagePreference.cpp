#include "LanguagePreference.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace
{
    constexpr int notLoaded = -1;
    constexpr int arabic = 0;
    constexpr int english = 1;

    const char* const settingsFolderName = "DorvaniZelk";
    const char* const settingsFileName = "settings.json";
    const char* const languageKey = "lang";
    const char* const englishCode = "en";
    const char* const arabicCode = "ar";
    constexpr int maximumDecimalPlaces = 15;

    juce::File preferenceFile()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile (settingsFolderName)
            .getChildFile (settingsFileName);
    }

    bool readEnglishFromFile()
    {
        // A missing or unreadable file gives empty text, which parses to an empty value; a value
        // that is not an object has no properties. Each of these reads as Arabic.
        const auto settings = juce::JSON::parse (preferenceFile().loadFileAsString());
        return settings.getProperty (languageKey, {}).toString() == englishCode;
    }

    void writeToFile (bool englishChosen)
    {
        auto* settings = new juce::DynamicObject();
        settings->setProperty (languageKey, englishChosen ? englishCode : arabicCode);
        const juce::var settingsValue (settings);

        // Failures are silent: the cache already holds the choice for this module.
        const auto file = preferenceFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText (juce::JSON::toString (settingsValue, false, maximumDecimalPlaces), false, false, "\r\n");
    }

    // One per loaded module; every editor of the module shares it.
    std::atomic<int> uiLanguageCache { notLoaded };
}

bool isEnglishUi()
{
    const auto cached = uiLanguageCache.load();
    if (cached != notLoaded)
        return cached == english;

    const auto englishChosen = readEnglishFromFile();
    uiLanguageCache.exchange (englishChosen ? english : arabic);
    return englishChosen;
}

void setEnglishUi (bool englishChosen)
{
    // Set before touching the file, so this module follows the choice whatever the disk does.
    uiLanguageCache.exchange (englishChosen ? english : arabic);
    writeToFile (englishChosen);
}

namespace LanguagePreferenceTesting
{
    void forgetCachedChoice()
    {
        uiLanguageCache.exchange (notLoaded);
    }
}
