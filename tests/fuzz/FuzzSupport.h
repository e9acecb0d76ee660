#pragma once

// What the fuzz targets share: a reader over the fuzzer's bytes, a check that stops the run
// with a message, and a count of heap allocations made on the calling thread.

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                          \
 do                                                         \
 {                                                          \
  if (! (condition))                                        \
  {                                                         \
   std::fprintf (stderr, "check failed: %s: ", #condition); \
   std::fprintf (stderr, __VA_ARGS__);                      \
   std::fprintf (stderr, "\n");                             \
   std::abort();                                            \
  }                                                         \
 } while (false)

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace fuzzing
{
    // Reads little-endian fields from the input; past its end every field reads as 0.
    class ByteReader
    {
    public:
        ByteReader (const uint8_t* bytes, size_t count) : data (bytes), size (count) {}

        bool empty() const { return position >= size; }

        uint8_t byte() { return position < size ? data[position++] : 0; }

        uint16_t word()
        {
            const auto low = byte();
            return static_cast<uint16_t> (low | (byte() << 8));
        }

        float unit() { return static_cast<float> (word()) / 65535.0f; }

    private:
        const uint8_t* data;
        size_t size;
        size_t position = 0;
    };

    // The framework needs its message manager before any processor is built. It is left
    // alive at exit: the fuzzer ends the process from inside its own loop, where tearing the
    // framework down would race its own statics.
    inline void initialiseFramework()
    {
        static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (framework);
    }

    // Counts allocations made on this thread between start and stop. Only sanitizer
    // builds have the allocator hooks; elsewhere the count stays 0 and tests/realtime checks it.
    bool allocationCountingAvailable();
    void startCountingAllocations();
    int stopCountingAllocations();
}
