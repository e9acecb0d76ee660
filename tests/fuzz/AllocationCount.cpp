/*
 * Counts heap allocations on the calling thread between start and stop, through sanitizer hooks
 * installed during static initialisation; without them the count stays 0.
 */
#include "FuzzSupport.h"

#if VELMARO_FUZZ_MALLOC_HOOKS
 #include <sanitizer/allocator_interface.h>
#endif

namespace
{
    thread_local bool counting = false;
    thread_local int allocations = 0;

#if VELMARO_FUZZ_MALLOC_HOOKS
    void noteAllocation (const volatile void*, size_t)
    {
        // The hook runs for other threads too, but both variables are thread-local, so their
        // allocations leave this count alone.
        if (counting)
            ++allocations;
    }

    void noteFree (const volatile void*) {}

    const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (noteAllocation, noteFree) != 0;
#else
    const bool hooksInstalled = false;
#endif
}

namespace fuzzing
{
    bool allocationCountingAvailable() { return hooksInstalled; }

    void startCountingAllocations()
    {
        allocations = 0;
        counting = true;
    }

    int stopCountingAllocations()
    {
        counting = false;
        return allocations;
    }
}
