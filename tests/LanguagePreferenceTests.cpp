/*
 * Checks the stored interface language through two views: what isEnglishUi answers now, and which
 * bytes lie in settings.json. The fixture places that file under the scoped application-data
 * folder, and GoogleTest builds a new fixture for each test. Because the choice is cached after
 * the first read, tests that need the disk's answer drop the cache first through
 * freshlyLoadedChoice, while the others rely on the cached value.
 */
#include "TestHelpers.h"

#include "editor/LanguagePreference.h"

#include <gtest/gtest.h>

namespace
{
    const char* const englishFileText = "{\r\n  \"lang\": \"en\"\r\n}";
    const char* const arabicFileText = "{\r\n  \"lang\": \"ar\"\r\n}";
    // Both texts have this length: 19 bytes up to and including the second line break, then the
    // closing brace. A build that wrote bare \n would give 18.
    constexpr size_t fileTextBytes = 20;

    class LanguagePreference : public ::testing::Test
    {
    protected:
        testing_helpers::ScopedUserSettings userSettings;

        juce::File settingsFolder() const { return userSettings.applicationData().getChildFile ("DorvaniZelk"); }
        juce::File settingsFile() const { return settingsFolder().getChildFile ("settings.json"); }

        // A missing file leaves the block empty, so this returns an empty string and the
        // comparison in the test fails, not the helper.
        std::string fileBytes() const
        {
            juce::MemoryBlock bytes;
            settingsFile().loadFileAsData (bytes);
            return bytes.toString().toStdString();
        }

        // ASSERT_TRUE leaves only this helper, so a calling test runs on after a failed write. For
        // zero bytes, JUCE's replaceWithData deletes the file instead of leaving an empty one.
        void writeSettings (const std::string& text)
        {
            settingsFolder().createDirectory();
            ASSERT_TRUE (settingsFile().replaceWithData (text.data(), text.size()));
        }

        // What a freshly loaded module would make of the file as it is now.
        bool freshlyLoadedChoice()
        {
            LanguagePreferenceTesting::forgetCachedChoice();
            return isEnglishUi();
        }
    };
}

TEST_F (LanguagePreference, MissingFolderMeansArabicAndReadingCreatesNothing)
{
    EXPECT_FALSE (isEnglishUi());
    EXPECT_FALSE (settingsFolder().exists());
}

TEST_F (LanguagePreference, FirstEnglishChoiceCreatesFolderAndExactFile)
{
    ASSERT_FALSE (settingsFolder().exists());

    setEnglishUi (true);

    EXPECT_TRUE (settingsFolder().isDirectory());
    ASSERT_EQ (fileBytes().size(), fileTextBytes);
    EXPECT_EQ (fileBytes(), englishFileText);
    // The first check may be answered from the cache; the second has to find the choice on disk.
    EXPECT_TRUE (isEnglishUi());
    EXPECT_TRUE (freshlyLoadedChoice());
}

TEST_F (LanguagePreference, EachSwitchReplacesTheWholeFile)
{
    setEnglishUi (true);

    setEnglishUi (false);
    EXPECT_EQ (fileBytes(), arabicFileText);
    EXPECT_FALSE (isEnglishUi());

    setEnglishUi (true);
    EXPECT_EQ (fileBytes(), englishFileText);
    EXPECT_TRUE (isEnglishUi());
}

// The value is compared whole, with case and spaces kept, and must be a string under the key
// "lang" in a root object. An unclosed object counts as unreadable and so as Arabic.
TEST_F (LanguagePreference, OnlyTheExactTextEnMeansEnglish)
{
    struct Case
    {
        const char* fileText;
        bool english;
    };
    // clang-format off
    const Case cases[] = {
        { "{\"lang\":\"en\"}",                     true },
        { "{\r\n  \"lang\": \"en\"\r\n}",          true },
        { "{\"lang\": \"ar\"}",                    false },
        { "{\"lang\": \"EN\"}",                    false },
        { "{\"lang\": \"En\"}",                    false },
        { "{\"lang\": \" en\"}",                   false },
        { "{\"lang\": \"en \"}",                   false },
        { "{\"lang\": \"english\"}",               false },
        { "{\"lang\": 1}",                         false },
        { "{\"lang\": true}",                      false },
        { "{\"lang\": [\"en\"]}",                  false },
        { "{\"language\": \"en\"}",                false },
        { "{}",                                    false },
        { "[\"en\"]",                              false },
        { "\"en\"",                                false },
        { "en",                                    false },
        { "lang = en",                             false },
        { "{\"lang\": \"en\"",                     false },
        { "",                                      false },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileText);
        writeSettings (c.fileText);
        // Without dropping the cache, each later case would get the first case's answer.
        EXPECT_EQ (freshlyLoadedChoice(), c.english);
    }
}

TEST_F (LanguagePreference, ExtraKeysAreReadAndDroppedOnTheNextWrite)
{
    writeSettings ("{\"theme\": \"dark\", \"lang\": \"en\", \"scale\": 2}");
    // Needs an empty cache at the start: a false left over from an earlier test would fail here.
    EXPECT_TRUE (isEnglishUi());

    setEnglishUi (false);
    EXPECT_EQ (fileBytes(), arabicFileText);
}

TEST_F (LanguagePreference, FailedWriteKeepsTheChoiceInThisModuleOnly)
{
    // A plain file where the folder belongs: the folder cannot be created, nothing can be written.
    const auto blocker = settingsFolder();
    blocker.getParentDirectory().createDirectory();
    ASSERT_TRUE (blocker.replaceWithText ("in the way"));

    EXPECT_FALSE (isEnglishUi());
    setEnglishUi (true);
    EXPECT_TRUE (isEnglishUi());

    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_EQ (blocker.loadFileAsString(), "in the way");
    // With the cache gone, the blocked path yields Arabic again, which shows the English choice
    // lived only in memory.
    EXPECT_FALSE (freshlyLoadedChoice());
}

TEST_F (LanguagePreference, TheFileIsReadOncePerModule)
{
    writeSettings (englishFileText);
    EXPECT_TRUE (isEnglishUi());

    // Another process changing or removing the file is seen only after a restart.
    writeSettings (arabicFileText);
    EXPECT_TRUE (isEnglishUi());
    ASSERT_TRUE (settingsFile().deleteFile());
    EXPECT_TRUE (isEnglishUi());

    // The file is deleted by now, so this false comes from the missing-file default, not from the
    // Arabic text written earlier.
    EXPECT_FALSE (freshlyLoadedChoice());
}
