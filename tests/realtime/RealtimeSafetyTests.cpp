// Counts heap allocations and mutex locks made on the calling thread while armed. The
// allocation functions and pthread_mutex_lock are replaced for the whole program, so
// JUCE's own containers (which use malloc) are seen as well as operator new.

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// The C library's own entry points. The replacements below must call these, since calling malloc
// from within malloc would recurse without end. This ties the test to glibc.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);

namespace
{
    // One set per thread, so work on other threads is not counted. The constant initialisers
    // matter too: these are read inside malloc, where no first-use setup should run.
    thread_local bool armed = false;
    thread_local int allocations = 0;
    thread_local int locks = 0;

    void noteAllocation()
    {
        if (armed) ++allocations;
    }

    // Counts for as long as it lives. The counters are reset before arming and are left alone on
    // destruction, so they stay readable until the next Counted. Do not nest them: the inner one
    // would clear the outer one's counts and disarm it early.
    struct Counted
    {
        Counted()
        {
            allocations = locks = 0;
            armed = true;
        }
        ~Counted() { armed = false; }
    };
}

extern "C"
{
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }
    // Each call counts as one allocation, even if the block shrinks or stays where it is.
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    // Releases are passed on without being counted.
    void free (void* p) { __libc_free (p); }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using LockFunction = int (*) (pthread_mutex_t*);
        // RTLD_NEXT finds the next definition after this one, which is the real function; a plain
        // call by name would come back here. The lookup is done once and kept.
        static const auto realLock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        if (armed)
            ++locks;
        return realLock (mutex);
    }
}

void* operator new (size_t size)
{
    // Goes straight to the C library instead of through malloc above, which would count the same
    // allocation twice. The array form forwards here and so also counts once.
    noteAllocation();
    if (auto* p = __libc_malloc (size)) return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size) { return operator new (size); }
// Memory from the operators above comes from __libc_malloc, so every form of delete has to hand it
// back to __libc_free. The sized forms have no use for the size.
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }

using namespace testing_helpers;

namespace
{
    struct BlockRun
    {
        int allocations;
        int locks;
        bool finite;
    };

    // One block through processBlock, or through processBlockBypassed as a host's bypass calls it.
    BlockRun processCounted (ZelkProcessor& processor, juce::AudioBuffer<float>& buffer, bool bypassed = false)
    {
        juce::MidiBuffer midi;
        BlockRun result {};
        {
            Counted counted;
            if (bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            result.allocations = allocations;
            result.locks = locks;
        }
        result.finite = true;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                result.finite = result.finite && std::isfinite (buffer.getSample (ch, i));
        return result;
    }

    // The cursor belongs to the caller and carries on from block to block, so the tone does not
    // restart at each one. It wraps at the end of the signal, which must not be empty.
    void fill (juce::AudioBuffer<float>& buffer, const std::vector<float>& signal, size_t& cursor)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++cursor)
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, signal[cursor % signal.size()]);
    }
}

TEST (RealtimeSafety, TheCountersSeeAllocationsAndLocks)
{
    Counted counted;
    // The volatile pointer keeps the compiler from dropping an allocation that is never used.
    // Without this test, counters that had stopped working would let the zero checks below pass.
    void* volatile block = std::malloc (16);
    std::free (block);
    juce::CriticalSection section;
    {
        const juce::ScopedLock lock (section);
    }
    EXPECT_EQ (allocations, 1);
    EXPECT_GE (locks, 1);
}

TEST (RealtimeSafety, ProcessBlockAllocatesNothingAndLocksNothing)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        auto processor = makePreparedProcessor (rate, 512);
        const auto voice = harmonicTone (207.0, rate, 48000, { 0.4f, 0.2f, 0.1f, 0.05f });
        size_t cursor = 0;
        setParameter (*processor, "vibrato", 30.0f);

        // Every size up to the prepared capacity, including ones larger than announced; each
        // size half processed and half bypassed, so that the bypass switches and fades both ways.
        for (int size : { 512, 1, 17, 256, 4096, 8192, 2000, 512, 8192, 64 })
        {
            juce::AudioBuffer<float> buffer (2, size);
            for (int repeat = 0; repeat < 6; ++repeat)
            {
                const bool bypassed = repeat >= 3;
                fill (buffer, voice, cursor);
                const auto run = processCounted (*processor, buffer, bypassed);
                EXPECT_EQ (run.allocations, 0) << rate << " Hz, block of " << size << (bypassed ? ", bypassed" : "");
                EXPECT_EQ (run.locks, 0) << rate << " Hz, block of " << size << (bypassed ? ", bypassed" : "");
                EXPECT_TRUE (run.finite);
            }
        }

        // Grid changes take effect without allocating either.
        setScaleSteps (*processor, { 0, 4, 7, 10, 14, 17, 20 });
        juce::AudioBuffer<float> buffer (2, 512);
        for (int repeat = 0; repeat < 4; ++repeat)
        {
            fill (buffer, voice, cursor);
            const auto run = processCounted (*processor, buffer);
            EXPECT_EQ (run.allocations, 0);
            EXPECT_EQ (run.locks, 0);
        }
    }
}

// A switch of the low-latency mode reports the new latency to the host; the framework
// informs its listeners under its own listener lock, which is the only lock allowed here.
TEST (RealtimeSafety, LatencyReportAllocatesNothing)
{
    auto processor = makePreparedProcessor (44100.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();

    // On, off and on again covers a change in both directions. The processor is asked directly, so
    // the new latency must be in place when processBlock returns, with no message loop run in
    // between.
    for (float on : { 1.0f, 0.0f, 1.0f })
    {
        setParameter (*processor, "lowlat", on);
        const auto run = processCounted (*processor, buffer);
        EXPECT_EQ (run.allocations, 0);
        EXPECT_LE (run.locks, 1);
        EXPECT_EQ (processor->getLatencySamples(), on > 0.5f ? 403 : 822);
    }
}

TEST (RealtimeSafety, OversizedBlockGrowsTheWorkBuffer)
{
    // Past the prepared capacity the work buffer has to grow: documented, and still correct.
    auto processor = makePreparedProcessor (44100.0, 512);
    // The test above allows no allocation up to 8192 samples, so 9000 lies past that capacity. If
    // the capacity is ever raised beyond 9000, this block must grow with it, or nothing will be
    // allocated and the check fails.
    juce::AudioBuffer<float> buffer (2, 9000);
    buffer.clear();
    const auto run = processCounted (*processor, buffer);
    EXPECT_GE (run.allocations, 1);
    EXPECT_TRUE (run.finite);
}
