#pragma once

#include <cstddef>
#include <cstring>

// The one place that knows which vector instructions the engine's hot loops may use.
//
// Every loop here is written once, over a lane type: lane k of a sum takes the terms k,
// k + lanes, ... in order, and the lanes fold pairwise at the end. The summation order is so
// fixed in the source, and every lane type gives the same bits: the plain lanes (any compiler),
// the SSE2 vectors of a GNU compiler (GCC, Clang, MinGW) and, chosen once at load time when the
// processor has them, its AVX2 vectors. Products and sums stay separate roundings: the engine's
// sources are built without floating-point contraction.
//
// VELMARO_PLAIN_ENGINE builds the plain lanes alone, as a compiler without GNU vector
// extensions (MSVC) does.

#if defined(__GNUC__) && defined(__SSE2__) && ! defined(VELMARO_PLAIN_ENGINE)
 #define VELMARO_VECTOR_PATHS 1
 #define VELMARO_ALWAYS_INLINE inline __attribute__ ((always_inline))
 #define VELMARO_AVX2 __attribute__ ((target ("avx2")))
// Two trips of the loop that follows per jump: the same operations in the same order.
 #define VELMARO_UNROLL_TWICE _Pragma ("GCC unroll 2")
#else
 #define VELMARO_VECTOR_PATHS 0
 #if defined(_MSC_VER)
  #define VELMARO_ALWAYS_INLINE __forceinline
 #else
  #define VELMARO_ALWAYS_INLINE inline
 #endif
 #define VELMARO_UNROLL_TWICE
#endif

namespace vector_paths
{
    enum class InstructionSet
    {
        plain,
        sse2,
        avx2
    };

    // The best set that both the build and the processor have.
    InstructionSet best();

    // The set the hot loops use: best() unless a test chose a lower one.
    InstructionSet active();

    // Makes the hot loops use the given set from now on; refused (false) when best() is lower.
    // For tests, between runs of the engine.
    bool use (InstructionSet set);

    // Lanes of plain scalars, with the elementwise arithmetic of a vector.
    template <typename Sample, size_t width>
    struct PlainLanes
    {
        Sample lane[width];

        PlainLanes& operator+= (const PlainLanes& other)
        {
            for (size_t k = 0; k < width; ++k)
                lane[k] += other.lane[k];
            return *this;
        }

        friend PlainLanes operator* (PlainLanes a, const PlainLanes& b)
        {
            for (size_t k = 0; k < width; ++k)
                a.lane[k] *= b.lane[k];
            return a;
        }
    };

    using PlainFloat8 = PlainLanes<float, 8>;
    using PlainDouble8 = PlainLanes<double, 8>;

#if VELMARO_VECTOR_PATHS
    typedef float Float4 __attribute__ ((vector_size (16)));
    typedef float Float8 __attribute__ ((vector_size (32)));
    typedef double Double2 __attribute__ ((vector_size (16)));
    typedef double Double4 __attribute__ ((vector_size (32)));
#endif

    // An unaligned load of a lane type; by reference, so that no vector crosses a call boundary.
    template <typename Lanes, typename Sample>
    VELMARO_ALWAYS_INLINE void load (Lanes& v, const Sample* source)
    {
        std::memcpy (&v, source, sizeof v);
    }

    // The lanes of one sum, stored one after another, folded pairwise: lane k + width onto lane k
    // for width = lanes / 2, lanes / 4, ... 1.
    template <typename Sample, int lanes>
    Sample foldLanes (const void* vectors)
    {
        Sample partial[static_cast<size_t> (lanes)];
        std::memcpy (partial, vectors, sizeof partial);

        for (int width = lanes / 2; width > 0; width /= 2)
            for (int k = 0; k < width; ++k)
                partial[k] += partial[k + width];

        return partial[0];
    }

#if VELMARO_VECTOR_PATHS
    // foldLanes<float, 8> of eight sums at once, sums[l] holding the lanes of sum l: the eight
    // vectors are turned so that one vector holds lane k of every sum, and the lanes are folded
    // in foldLanes' order, ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)), for all eight sums together.
    VELMARO_AVX2 void foldEightSums (const Float8* sums, float* out);
#endif
}
