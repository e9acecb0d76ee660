#include "VectorPaths.h"

namespace vector_paths
{
    namespace
    {
        InstructionSet bestOfMachine()
        {
#if VELMARO_VECTOR_PATHS
            __builtin_cpu_init();
            return __builtin_cpu_supports ("avx2") != 0 ? InstructionSet::avx2 : InstructionSet::sse2;
#else
            return InstructionSet::plain;
#endif
        }

        // Resolved once when the module loads, before any audio runs.
        const InstructionSet bestSet = bestOfMachine();
        InstructionSet activeSet = bestSet;
    }

    InstructionSet best()
    {
        return bestSet;
    }

    InstructionSet active()
    {
        return activeSet;
    }

    bool use (InstructionSet set)
    {
        if (static_cast<int> (set) > static_cast<int> (bestSet))
            return false;

        activeSet = set;
        return true;
    }
}
