#pragma once

#include <cstdint>

// The engine's vector seam: every loop that vector instructions speed up, as a kernel with its
// plain form and its vector forms side by side in VectorPaths.cpp, and the one place that
// knows which instruction set runs them.
//
// All forms of a kernel give the same bits. A sum runs in explicit lanes: lane k takes the terms
// k, k + lanes, ... in order, and the lanes fold pairwise at the end, so its order is fixed in
// the source; products and sums stay separate roundings, since the engine's sources are built
// without floating-point contraction. The set is chosen when the module loads (the best that
// build and processor have) and again only when a test asks for a lower one between runs.
//
// VELMARO_PLAIN_ENGINE builds the plain forms alone, as a compiler without GNU vector
// extensions (MSVC) does; the build defines it for every source that includes this header.

#if defined(__GNUC__) && defined(__SSE2__) && ! defined(VELMARO_PLAIN_ENGINE)
 #define VELMARO_VECTOR_PATHS 1
 #include <emmintrin.h>
#else
 #define VELMARO_VECTOR_PATHS 0
#endif

namespace VectorPaths
{
    enum class InstructionSet
    {
        plain,
        sse2,
        avx2
    };

    // The best set that both the build and the processor have.
    InstructionSet best();

    // The set the kernels use: best() unless a test chose a lower one.
    InstructionSet active();

    // Makes the kernels use the given set from now on; refused (false) when best() is lower.
    // For tests, between runs of the engine.
    bool use (InstructionSet set);

    //==============================================================================
    // The difference function on the decimated history.

    // Eight copies of one buffer, copy c set c samples later in its row (rows one after another,
    // rowLength + 1 floats apart), so that the eight samples from any index are one aligned
    // vector load in one of them.
    struct ShiftedRows
    {
        static constexpr int copies = 8;

        const float* rows;
        int rowLength; // a multiple of copies

        const float* from (int index) const; // aligned; [k] is the value copied from index + k
    };

    // Row c of rows (rowLength + 1 floats after the one before) gets from[0..count - 1].
    void copyIntoRows (const float* from, float* rows, int rowLength, int count);

    // The squares of x[0..length - 1] summed one after another in order, in double precision.
    double sumOfSquares (const float* x, int length);

    // sums[tau] = the cross sum of the window at history.from (start) with itself tau samples
    // earlier, for tau = 1..maxLag.
    void allCrossSums (ShiftedRows history, int start, int length, int maxLag, float* sums);

    // steps[tau] = window[-tau]² - window[length - tau]², the lagged energy's change from lag
    // tau - 1 to tau, for tau = 1..maxLag.
    void laggedEnergySteps (const float* window, int length, int maxLag, double* steps);

    // out[tau] = tau × d[tau] / runningSums[tau], or 1 where the running sum is too small to divide
    // by, for tau = 1..maxLag.
    void normaliseDifferences (const double* d, const double* runningSums, int maxLag, float* out);

    // Whether lag tau of c is a local minimum: below the lag before it, not above the one after.
    bool isLocalMinimum (const float* c, int tau);

    // Bit k set when lag tau + k is a local minimum, for the four lags from tau; each test as
    // isLocalMinimum's (the ordered compares are false on NaN alike). Reads c[tau - 1..tau + 4].
    int localMinimaOfFour (const float* c, int tau);

    //==============================================================================
    // The refinement's sums at the full rate.

    struct LagSums
    {
        double laggedEnergy = 0.0;
        double cross = 0.0;
    };

    // The sums over terms samples of window and lagged taken every stride samples.
    LagSums stridedLagSums (const float* window, const float* lagged, int terms, int stride);

    // The same sums over samples already gathered into contiguous rows of doubles, so that the
    // lanes map onto vectors: bit-identical to stridedLagSums on the samples they hold.
    LagSums rowLagSums (const double* window, const double* lagged, int terms);

    // rowLagSums (row, row, terms).laggedEnergy, without the cross sum.
    double rowEnergy (const double* row, int terms);

    //==============================================================================
    // The sinc interpolation of the engine's read heads.

    constexpr int sincTaps = 16; // input samples that one interpolation weighs

    // Where one interpolation reads: its sincTaps input samples, its two weight rows (row 1 right
    // after row 0) and the share of row 1.
    struct TapSource
    {
        const float* taps;
        const float* row0;
        float mu;
    };

    // values[h] = the interpolation of sources[h] for count heads: row 0's and row 1's weighted
    // sums, each in tap order, blended by mu. sources and values have room for count rounded up
    // to eight heads; the sources past count may be overwritten.
    void interpolateHeads (TapSource* sources, int count, float* values);

    //==============================================================================
    inline const float* ShiftedRows::from (int index) const
    {
        const int c = -index & (copies - 1);
        return rows + c * rowLength + index + c;
    }

    inline bool isLocalMinimum (const float* c, int tau)
    {
        return c[tau - 1] > c[tau] && c[tau + 1] >= c[tau];
    }

    // Inline: the scans call it for every four lags. SSE2 is part of every x86-64 processor.
    inline int localMinimaOfFour (const float* c, int tau)
    {
#if VELMARO_VECTOR_PATHS
        const __m128 prev = _mm_loadu_ps (c + tau - 1), mid = _mm_loadu_ps (c + tau), next = _mm_loadu_ps (c + tau + 1);
        return _mm_movemask_ps (_mm_and_ps (_mm_cmpgt_ps (prev, mid), _mm_cmpge_ps (next, mid)));
#else
        int bits = 0;
        for (int k = 0; k < 4; ++k)
            bits |= isLocalMinimum (c, tau + k) ? 1 << k : 0;
        return bits;
#endif
    }
}
