#include "VectorPaths.h"

#if VELMARO_VECTOR_PATHS
 #include <immintrin.h>
#endif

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

#if VELMARO_VECTOR_PATHS
    namespace
    {
        // Lanes 0..3 of a and b side by side plus lanes 4..7 of a and b side by side.
        VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256 addHalves (__m256 a, __m256 b)
        {
            return _mm256_add_ps (_mm256_permute2f128_ps (a, b, 0x20), _mm256_permute2f128_ps (a, b, 0x31));
        }
    }

    VELMARO_AVX2 void foldEightSums (const Float8* sums, float* out)
    {
        __m256 u[8];
        for (int half = 0; half < 8; half += 4)
        {
            const auto* first = reinterpret_cast<const float*> (sums + half);
            const __m256 a0 = _mm256_loadu_ps (first), a1 = _mm256_loadu_ps (first + 8);
            const __m256 a2 = _mm256_loadu_ps (first + 16), a3 = _mm256_loadu_ps (first + 24);
            const __m256 t0 = _mm256_unpacklo_ps (a0, a1), t1 = _mm256_unpackhi_ps (a0, a1);
            const __m256 t2 = _mm256_unpacklo_ps (a2, a3), t3 = _mm256_unpackhi_ps (a2, a3);
            u[half] = _mm256_shuffle_ps (t0, t2, 0x44);     // lanes 0 | 4 of sums half..half + 3
            u[half + 1] = _mm256_shuffle_ps (t0, t2, 0xee); // lanes 1 | 5
            u[half + 2] = _mm256_shuffle_ps (t1, t3, 0x44); // lanes 2 | 6
            u[half + 3] = _mm256_shuffle_ps (t1, t3, 0xee); // lanes 3 | 7
        }

        // addHalves (u[c], u[c + 4]) puts lane k + 4 onto lane k for the lanes c and c + 4 of all eight sums.
        const __m256 even = _mm256_add_ps (addHalves (u[0], u[4]), addHalves (u[2], u[6]));
        const __m256 odd = _mm256_add_ps (addHalves (u[1], u[5]), addHalves (u[3], u[7]));
        _mm256_storeu_ps (out, _mm256_add_ps (even, odd));
    }
#endif
}
