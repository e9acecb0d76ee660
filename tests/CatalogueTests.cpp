/*
 * Pins the catalogue's table, its default index and its note-to-frequency conversion to literal
 * expected values. The tests share no mutable state and read the global table by position, so
 * inserting or moving an entry breaks several of them at once. Some look at single entries or runs
 * of entries, others walk the whole table and compare totals. Arabic texts are compared byte by
 * byte through a small hex helper.
 */
#include "catalogue/MaqamCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace
{
    // Spells a zero-terminated string's bytes as spaced hex, so that look-alike Arabic letters
    // differ visibly in a failure message. The bytes are read as unsigned because 0xd9 could be
    // negative as a plain char and index outside the digits; here it gives 13 and 9, hence "d9".
    std::string hexOf (const char* text)
    {
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (auto* p = reinterpret_cast<const unsigned char*> (text); *p != 0; ++p)
        {
            if (! out.empty()) out += ' ';
            out += digits[*p >> 4];
            out += digits[*p & 15];
        }
        return out;
    }
}

TEST (Catalogue, HasItsEntriesInTableOrder)
{
    // Stops this test on a wrong size, so the fixed positions below are not read past the end.
    ASSERT_EQ (maqamCatalogue.size(), 56u);
    EXPECT_STREQ (maqamCatalogue[0].englishName, "Rast");
    EXPECT_STREQ (maqamCatalogue[42].englishName, "Sikah");
    EXPECT_STREQ (maqamCatalogue[55].englishName, "Chromatic");
    EXPECT_STREQ (maqamCatalogue[53].englishName, "Hijaz Yemeni (Rast ending)");
    EXPECT_EQ (findDefaultMaqamIndex(), 42);
}

TEST (Catalogue, ArabicTextsAreExactUtf8)
{
    struct Case
    {
        int position;
        const char* field;
        std::string hex;
    };
    // clang-format off
    const Case cases[] {
        { 55, "name",   "d9 83 d8 b1 d9 88 d9 85 d8 a7 d8 aa d9 8a d9 83" },             // kaf U+0643 at both ends
        { 55, "family", "d8 a3 d8 ae d8 b1 d9 89" },                                       // alef hamza, alef maksura
        { 11, "name",   "d8 a8 d9 8a d8 a7 d8 aa d9 8a 20 d9 85 d8 ad d9 8a d9 91 d8 b1" }, // shadda
        { 33, "name",   "d9 86 d9 87 d8 a7 d9 88 d9 86 d8 af 20 d9 85 d8 b1 d8 b5 d9 91 d8 b9" },
        { 53, "name",   "d8 ad d8 ac d8 a7 d8 b2 20 d9 8a d9 85 d9 86 d9 8a 20 28 d9 82 d9 81 d9 84 d8 a9 20 d8 b1 d8 a7 d8 b3 d8 aa 29" },
        { 42, "name",   "d8 b3 d9 8a d9 83 d8 a7 d9 87" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        const auto& entry = maqamCatalogue[static_cast<size_t> (c.position)];
        const char* text = std::strcmp (c.field, "name") == 0 ? entry.arabicName : entry.arabicFamily;
        EXPECT_EQ (hexOf (text), c.hex) << "position " << c.position << " " << c.field;
    }
}

TEST (Catalogue, DegreesLieOnDistinctGridStepsAndFlagQuarterTones)
{
    int withoutQuarterTones = 0, withEight = 0, withSeven = 0;

    for (size_t i = 0; i < maqamCatalogue.size(); ++i)
    {
        const auto& entry = maqamCatalogue[i];
        bool odd = false;
        // Starts below zero so that a first degree of 0 passes the strictly rising check.
        double previous = -1.0;

        for (auto d : entry.degreeCents)
        {
            EXPECT_GT (d, previous) << i;
            EXPECT_EQ (std::fmod (d, 50.0), 0.0) << i;
            EXPECT_GE (d, 0.0);
            EXPECT_LT (d, 1200.0);
            // Cents divided by 50 give the grid step, and an odd step is a quarter tone: 350 gives
            // 7 and sets the flag, 400 gives 8 and leaves it as it was.
            odd = odd || (static_cast<int> (d / 50.0) % 2 == 1);
            previous = d;
        }

        EXPECT_EQ (entry.hasQuarterTones, odd) << i;
        withoutQuarterTones += entry.hasQuarterTones ? 0 : 1;
        withEight += entry.degreeCents.size() == 8 ? 1 : 0;
        withSeven += entry.degreeCents.size() == 7 ? 1 : 0;
    }

    EXPECT_EQ (withoutQuarterTones, 20);
    EXPECT_EQ (withEight, 12);
    EXPECT_EQ (withSeven, 43);
    // With this one list of 12 degrees the sizes account for the whole table: 12 + 43 + 1 = 56.
    EXPECT_EQ (maqamCatalogue[55].degreeCents.size(), 12u);
    EXPECT_EQ (maqamCatalogue[48].degreeCents.front(), 200.0);
    for (int i = 42; i <= 50; ++i)
        EXPECT_EQ (maqamCatalogue[static_cast<size_t> (i)].degreeCents.back(), 1150.0) << i;
}

TEST (Catalogue, SharedDegreeListsAreTheListedOnes)
{
    const std::vector<std::vector<int>> groups {
        { 0, 7, 8 }, { 3, 4 }, { 10, 11 }, { 21, 26, 27, 28 }, { 22, 29 }, { 31, 32 }, { 38, 39 }, { 43, 44 }, { 45, 46 }
    };

    // -1 marks an entry outside the listed groups. Two such entries must differ, which is why the
    // comparison below also asks for a group number of at least 0.
    std::vector<int> groupOf (56, -1);
    for (size_t g = 0; g < groups.size(); ++g)
        for (auto i : groups[g])
            groupOf[static_cast<size_t> (i)] = static_cast<int> (g);

    for (size_t a = 0; a < 56; ++a)
        for (size_t b = a + 1; b < 56; ++b)
        {
            const bool same = maqamCatalogue[a].degreeCents == maqamCatalogue[b].degreeCents;
            const bool listed = groupOf[a] >= 0 && groupOf[a] == groupOf[b];
            EXPECT_EQ (same, listed) << a << " and " << b;
        }
}

TEST (Catalogue, FamiliesFormElevenRuns)
{
    struct Run
    {
        int first, last;
        const char* english;
        const char* arabic;
    };
    // Both ends are inclusive, and the runs go from 0 to 55 without a gap, so the loop reaches
    // each entry once.
    const Run runs[] {
        { 0, 8, "Rast", "راست" },
        { 9, 16, "Bayati", "بياتي" },
        { 17, 18, "Saba", "صبا" },
        { 19, 28, "Hijaz", "حجاز" },
        { 29, 30, "Kurd", "كرد" },
        { 31, 34, "Nahawand", "نهاوند" },
        { 35, 37, "Nawa Athar", "نوا أثر" },
        { 38, 41, "Ajam", "عجم" },
        { 42, 50, "Sikah", "سيكاه" },
        { 51, 54, "Yemeni", "يمني" },
        { 55, 55, "Other", "أخرى" },
    };

    for (const auto& run : runs)
        for (int i = run.first; i <= run.last; ++i)
        {
            EXPECT_STREQ (maqamCatalogue[static_cast<size_t> (i)].englishFamily, run.english) << i;
            EXPECT_STREQ (maqamCatalogue[static_cast<size_t> (i)].arabicFamily, run.arabic) << i;
        }
}

TEST (Catalogue, NoteNamesAndFrequencies)
{
    EXPECT_STREQ (noteNames[0], "C");
    EXPECT_STREQ (noteNames[1], "C#");
    EXPECT_STREQ (noteNames[9], "A");
    EXPECT_STREQ (noteNames[11], "B");

    struct Case
    {
        int note;
        double reference;
        double hz;
    };
    // Note 9 sounds at the reference itself and twelve notes double it, so note 21 gives 880 and
    // note -3 gives 220. Note 0 at 440 is 440 * 2^(-9/12).
    const Case cases[] {
        { 9, 440.0, 440.0 }, { 0, 440.0, 261.6255653 }, { 4, 440.0, 329.6275569 }, { 11, 440.0, 493.8833013 }, { 0, 415.0, 246.7604764 }, { 11, 466.0, 523.0673145 }, { 21, 440.0, 880.0 }, { -3, 440.0, 220.0 }, // no range check
    };

    for (const auto& c : cases)
        EXPECT_NEAR (noteToFrequency (c.note, c.reference), c.hz, 1.0e-6) << c.note << " at " << c.reference;
}
