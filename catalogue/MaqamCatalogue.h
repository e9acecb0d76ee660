#pragma once

#include <array>
#include <vector>

// The fixed knowledge of maqamat: names in both languages, families and degrees.
struct MaqamEntry
{
    const char* arabicName; // UTF-8
    const char* englishName;
    const char* arabicFamily; // UTF-8
    const char* englishFamily;
    std::vector<double> degreeCents; // ascending multiples of 50, below 1200
    bool hasQuarterTones;
};

// Built during static initialisation and never changed afterwards.
extern const std::vector<MaqamEntry> maqamCatalogue;

// Pitch class 0 is C; sharps only.
extern const std::array<const char*, 12> noteNames;

// Position of the entry named exactly "Sikah", or 0 when there is none.
int findDefaultMaqamIndex();

// Frequency of a pitch class (0 = C) when A sounds at referenceA.
double noteToFrequency (int note, double referenceA);
