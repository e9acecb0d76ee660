// The kernels' forms and the choice among them. Where the forms of a kernel differ only in their
// lanes they share one template, named ...With<Lanes>, each form being that template for its
// lane type, the vector ones built for their instruction set.

#include "VectorPaths.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if VELMARO_VECTOR_PATHS
 #include <immintrin.h>
 #define VELMARO_ALWAYS_INLINE inline __attribute__ ((always_inline))
 #define VELMARO_AVX2 __attribute__ ((target ("avx2")))
// Two trips of the loop that follows per jump: the same operations in the same order.
 #define VELMARO_UNROLL_TWICE _Pragma ("GCC unroll 2")
#else
 #if defined(_MSC_VER)
  #define VELMARO_ALWAYS_INLINE __forceinline
 #else
  #define VELMARO_ALWAYS_INLINE inline
 #endif
 #define VELMARO_UNROLL_TWICE
#endif

namespace VectorPaths
{
    namespace
    {
        constexpr int crossLanes = 8;                  // float lanes of each cross sum of the difference function
        constexpr int refineLanes = 8;                 // double lanes of the refinement's sums
        constexpr double normalisationFloor = 1.0e-30; // running sums at or below it are not divided by

        //==============================================================================
        // Lanes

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
        // Lanes 0..3 of a and b side by side plus lanes 4..7 of a and b side by side.
        VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256 addHalves (__m256 a, __m256 b)
        {
            return _mm256_add_ps (_mm256_permute2f128_ps (a, b, 0x20), _mm256_permute2f128_ps (a, b, 0x31));
        }

        // foldLanes<float, 8> of eight sums at once, sums[l] holding the lanes of sum l: the eight
        // vectors are turned so that one vector holds lane k of every sum, and the lanes are folded
        // in foldLanes' order, ((0 + 4) + (2 + 6)) + ((1 + 5) + (3 + 7)), for all eight sums together.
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

        //==============================================================================
        // Row copies

        // A chunk of samples is loaded once and stored into every row, the last chunk overlapping
        // the ones before it.
        template <typename Chunk>
        VELMARO_ALWAYS_INLINE void copyIntoRowsWith (const float* from, float* rows, int rowLength, int count)
        {
            constexpr int chunk = static_cast<int> (sizeof (Chunk) / sizeof (float));
            const int rowStep = rowLength + 1;
            if (count < chunk)
            {
                for (int c = 0; c < ShiftedRows::copies; ++c)
                    for (int k = 0; k < count; ++k)
                        rows[c * rowStep + k] = from[k];
                return;
            }

            for (int k = 0;; k += chunk)
            {
                k = std::min (k, count - chunk);
                Chunk samples;
                load (samples, from + k);
                for (int c = 0; c < ShiftedRows::copies; ++c)
                    std::memcpy (rows + c * rowStep + k, &samples, sizeof samples);
                if (k + chunk == count)
                    return;
            }
        }

        void copyIntoRowsPlain (const float* from, float* rows, int rowLength, int count)
        {
            copyIntoRowsWith<PlainFloat8> (from, rows, rowLength, count);
        }

#if VELMARO_VECTOR_PATHS
        VELMARO_AVX2 void copyIntoRowsAvx2 (const float* from, float* rows, int rowLength, int count)
        {
            copyIntoRowsWith<Float8> (from, rows, rowLength, count);
        }
#endif

        //==============================================================================
        // Sums of squares

        double square (float x)
        {
            return static_cast<double> (x) * x;
        }

        // sum plus the squares of x[0..length - 1], added one after another in order.
        double addSquares (double sum, const float* x, int length)
        {
            for (int i = 0; i < length; ++i)
                sum += square (x[i]);
            return sum;
        }

        double sumOfSquaresPlain (const float* x, int length)
        {
            return addSquares (0.0, x, length);
        }

#if VELMARO_VECTOR_PATHS
        // The same sum with the squares taken four at a time.
        VELMARO_AVX2 double sumOfSquaresAvx2 (const float* x, int length)
        {
            double sum = 0.0;
            int i = 0;
            for (; i + 4 <= length; i += 4)
            {
                const __m256d v = _mm256_cvtps_pd (_mm_loadu_ps (x + i));
                const __m256d squares = _mm256_mul_pd (v, v);
                const __m128d low = _mm256_castpd256_pd128 (squares), high = _mm256_extractf128_pd (squares, 1);
                sum += _mm_cvtsd_f64 (low);
                sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (low, low));
                sum += _mm_cvtsd_f64 (high);
                sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (high, high));
            }
            return addSquares (sum, x + i, length - i);
        }
#endif

        //==============================================================================
        // Cross sums

        // The lanes of each sum folded into sums[l].
        template <typename Vector, size_t lags, size_t vectors>
        VELMARO_ALWAYS_INLINE void foldSums (const Vector (&partial)[lags][vectors], float* sums)
        {
#if VELMARO_VECTOR_PATHS
            if constexpr (std::is_same_v<Vector, Float8> && lags == 8)
            {
                foldEightSums (&partial[0][0], sums);
                return;
            }
#endif
            for (size_t l = 0; l < lags; ++l)
                sums[l] = foldLanes<float, crossLanes> (partial[l]);
        }

        // Cross sums of the window at history.from (start) with itself delayed by lags consecutive
        // lags, firstLag upward. One window load serves every lag, and the independent lanes hide
        // the adder latency; every load is aligned.
        template <typename Vector, size_t lags>
        VELMARO_ALWAYS_INLINE void crossSums (ShiftedRows history, int start, int length, int firstLag, float* sums)
        {
            constexpr size_t width = sizeof (Vector) / sizeof (float);
            constexpr size_t vectors = static_cast<size_t> (crossLanes) / width;
            Vector partial[lags][vectors] {};
            const float* const window = history.from (start);
            const float* lagged[lags];
            for (size_t l = 0; l < lags; ++l)
                lagged[l] = history.from (start - firstLag - static_cast<int> (l));
            int i = 0;

            VELMARO_UNROLL_TWICE
            for (; i + crossLanes <= length; i += crossLanes)
            {
                for (size_t v = 0; v < vectors; ++v)
                {
                    Vector x, y;
                    load (x, window + i + v * width);
                    for (size_t l = 0; l < lags; ++l)
                    {
                        load (y, lagged[l] + i + v * width);
                        partial[l][v] += x * y;
                    }
                }
            }

            foldSums (partial, sums);

            for (int j = i; j < length; ++j)
                for (size_t l = 0; l < lags; ++l)
                    sums[l] += window[j] * lagged[l][j];
        }

        // Cross sums of every lag from 1 to maxLag into sums[1..maxLag], lagsPerPass at a time. A sum
        // depends only on its lag, so the last pass may end at maxLag and repeat a few sums exactly.
        template <typename Vector, size_t lagsPerPass>
        VELMARO_ALWAYS_INLINE void allCrossSumsWith (ShiftedRows history, int start, int length, int maxLag, float* sums)
        {
            constexpr int pass = static_cast<int> (lagsPerPass);
            int tau = 1;
            for (; tau + pass - 1 <= maxLag; tau += pass)
                crossSums<Vector, lagsPerPass> (history, start, length, tau, sums + tau);
            if (tau <= maxLag && maxLag >= pass)
                crossSums<Vector, lagsPerPass> (history, start, length, maxLag - pass + 1, sums + maxLag - pass + 1);
            else
                for (; tau <= maxLag; ++tau)
                    crossSums<Vector, 1> (history, start, length, tau, sums + tau);
        }

        void allCrossSumsPlain (ShiftedRows history, int start, int length, int maxLag, float* sums)
        {
            allCrossSumsWith<PlainFloat8, 4> (history, start, length, maxLag, sums);
        }

#if VELMARO_VECTOR_PATHS
        void allCrossSumsSse2 (ShiftedRows history, int start, int length, int maxLag, float* sums)
        {
            allCrossSumsWith<Float4, 4> (history, start, length, maxLag, sums);
        }

        // The difference function is most of an analysis: AVX2 doubles the width of its loop and
        // has the registers for twice the lags per pass.
        VELMARO_AVX2 void allCrossSumsAvx2 (ShiftedRows history, int start, int length, int maxLag, float* sums)
        {
            allCrossSumsWith<Float8, 8> (history, start, length, maxLag, sums);
        }
#endif

        //==============================================================================
        // The difference function's element-wise steps, with no sums across lags: every form
        // gives the same bits.

        void laggedEnergyStepsFrom (int firstLag, const float* window, int length, int maxLag, double* steps)
        {
            for (int tau = firstLag; tau <= maxLag; ++tau)
                steps[tau] = square (window[-tau]) - square (window[length - tau]);
        }

        void laggedEnergyStepsPlain (const float* window, int length, int maxLag, double* steps)
        {
            laggedEnergyStepsFrom (1, window, length, maxLag, steps);
        }

        // The test comes first, so that no lag divides zero by zero (a trap where a host unmasks
        // floating-point exceptions).
        void normaliseDifferencesFrom (int firstLag, const double* d, const double* runningSums, int maxLag, float* out)
        {
            for (int tau = firstLag; tau <= maxLag; ++tau)
                out[tau] = runningSums[tau] > normalisationFloor ? static_cast<float> (tau * d[tau] / runningSums[tau]) : 1.0f;
        }

        void normaliseDifferencesPlain (const double* d, const double* runningSums, int maxLag, float* out)
        {
            normaliseDifferencesFrom (1, d, runningSums, maxLag, out);
        }

#if VELMARO_VECTOR_PATHS
        // Four doubles from four floats taken in reverse: source[3], source[2], source[1], source[0].
        VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256d widenedReverse (const float* source)
        {
            const __m128 x = _mm_loadu_ps (source);
            return _mm256_cvtps_pd (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 1, 2, 3)));
        }

        VELMARO_AVX2 void laggedEnergyStepsAvx2 (const float* window, int length, int maxLag, double* steps)
        {
            int tau = 1;
            for (; tau + 3 <= maxLag; tau += 4)
            {
                const __m256d older = widenedReverse (window - tau - 3), newer = widenedReverse (window + length - tau - 3);
                _mm256_storeu_pd (steps + tau, _mm256_sub_pd (_mm256_mul_pd (older, older), _mm256_mul_pd (newer, newer)));
            }
            laggedEnergyStepsFrom (tau, window, length, maxLag, steps);
        }

        // Every lane divides, so a lane whose running sum is too small divides by the floor
        // instead (a divisor that a compiler cannot trade back for the sum under the blend), and
        // takes 1 after; the other lanes divide by their sum as the plain form does.
        VELMARO_AVX2 void normaliseDifferencesAvx2 (const double* d, const double* runningSums, int maxLag, float* out)
        {
            const __m256d floor = _mm256_set1_pd (normalisationFloor), one = _mm256_set1_pd (1.0), four = _mm256_set1_pd (4.0);
            __m256d lags = _mm256_setr_pd (1.0, 2.0, 3.0, 4.0);
            int tau = 1;
            for (; tau + 3 <= maxLag; tau += 4)
            {
                const __m256d sums = _mm256_loadu_pd (runningSums + tau);
                const __m256d normalised = _mm256_div_pd (_mm256_mul_pd (lags, _mm256_loadu_pd (d + tau)), _mm256_max_pd (sums, floor));
                _mm_storeu_ps (out + tau, _mm256_cvtpd_ps (_mm256_blendv_pd (one, normalised, _mm256_cmp_pd (sums, floor, _CMP_GT_OQ))));
                lags = _mm256_add_pd (lags, four);
            }
            normaliseDifferencesFrom (tau, d, runningSums, maxLag, out);
        }
#endif

        //==============================================================================
        // The refinement's sums over gathered rows

        template <typename Vector, bool withCross>
        VELMARO_ALWAYS_INLINE LagSums rowLagSumsWith (const double* window, const double* lagged, int terms)
        {
            constexpr size_t width = sizeof (Vector) / sizeof (double);
            constexpr size_t vectors = static_cast<size_t> (refineLanes) / width;
            Vector energy[vectors] {}, cross[vectors] {};
            int m = 0;

            VELMARO_UNROLL_TWICE
            for (; m + refineLanes <= terms; m += refineLanes)
            {
                for (size_t v = 0; v < vectors; ++v)
                {
                    Vector y;
                    load (y, lagged + m + v * width);
                    energy[v] += y * y;
                    if constexpr (withCross)
                    {
                        Vector x;
                        load (x, window + m + v * width);
                        cross[v] += x * y;
                    }
                }
            }

            LagSums sums { foldLanes<double, refineLanes> (energy), withCross ? foldLanes<double, refineLanes> (cross) : 0.0 };
            for (; m < terms; ++m)
            {
                sums.laggedEnergy += lagged[m] * lagged[m];
                if constexpr (withCross)
                    sums.cross += window[m] * lagged[m];
            }

            return sums;
        }

        LagSums rowLagSumsPlain (const double* window, const double* lagged, int terms)
        {
            return rowLagSumsWith<PlainDouble8, true> (window, lagged, terms);
        }

        double rowEnergyPlain (const double* row, int terms)
        {
            return rowLagSumsWith<PlainDouble8, false> (row, row, terms).laggedEnergy;
        }

#if VELMARO_VECTOR_PATHS
        LagSums rowLagSumsSse2 (const double* window, const double* lagged, int terms)
        {
            return rowLagSumsWith<Double2, true> (window, lagged, terms);
        }

        double rowEnergySse2 (const double* row, int terms)
        {
            return rowLagSumsWith<Double2, false> (row, row, terms).laggedEnergy;
        }

        VELMARO_AVX2 LagSums rowLagSumsAvx2 (const double* window, const double* lagged, int terms)
        {
            return rowLagSumsWith<Double4, true> (window, lagged, terms);
        }

        VELMARO_AVX2 double rowEnergyAvx2 (const double* row, int terms)
        {
            return rowLagSumsWith<Double4, false> (row, row, terms).laggedEnergy;
        }
#endif

        //==============================================================================
        // Sinc interpolation

        // y0 += taps[k] × row0[k] and y1 += taps[k] × row1[k], k = 0..15 in tap order.
        struct PlainTaps
        {
            static VELMARO_ALWAYS_INLINE void sum (const float* taps, const float* row0, const float* row1, float& y0, float& y1)
            {
                for (int k = 0; k < sincTaps; ++k)
                {
                    y0 += taps[k] * row0[k];
                    y1 += taps[k] * row1[k];
                }
            }
        };

#if VELMARO_VECTOR_PATHS
        // The same sums with the products four at a time, y0 and y1 side by side in the two low lanes
        // of one register, so that each tap costs one add instead of two; the sums stay exactly the same.
        struct Sse2Taps
        {
            static VELMARO_ALWAYS_INLINE void sum (const float* taps, const float* row0, const float* row1, float& y0, float& y1)
            {
                __m128 sums = _mm_set_ps (0.0f, 0.0f, y1, y0);
                for (int k = 0; k < sincTaps; k += 4)
                {
                    const __m128 x = _mm_loadu_ps (taps + k);
                    const __m128 p0 = _mm_mul_ps (x, _mm_loadu_ps (row0 + k));
                    const __m128 p1 = _mm_mul_ps (x, _mm_loadu_ps (row1 + k));
                    const __m128 first = _mm_unpacklo_ps (p0, p1);  // taps k, k + 1 as pairs (y0, y1)
                    const __m128 second = _mm_unpackhi_ps (p0, p1); // taps k + 2, k + 3
                    sums = _mm_add_ps (sums, first);
                    sums = _mm_add_ps (sums, _mm_movehl_ps (first, first));
                    sums = _mm_add_ps (sums, second);
                    sums = _mm_add_ps (sums, _mm_movehl_ps (second, second));
                }
                y0 = _mm_cvtss_f32 (sums);
                y1 = _mm_cvtss_f32 (_mm_shuffle_ps (sums, sums, _MM_SHUFFLE (1, 1, 1, 1)));
            }
        };
#endif

        template <typename Taps>
        VELMARO_ALWAYS_INLINE float interpolate (const TapSource& source)
        {
            float y0 = 0.0f, y1 = 0.0f;
            Taps::sum (source.taps, source.row0, source.row0 + sincTaps, y0, y1);
            return y0 + (y1 - y0) * source.mu;
        }

        template <typename Taps>
        void oneHeadAtATime (TapSource* sources, int count, float* values)
        {
            for (int h = 0; h < count; ++h)
                values[h] = interpolate<Taps> (sources[h]);
        }

#if VELMARO_VECTOR_PATHS
        // The low four floats of lo and of hi side by side.
        VELMARO_AVX2 VELMARO_ALWAYS_INLINE __m256 loadPair (const float* lo, const float* hi)
        {
            return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (lo)), _mm_loadu_ps (hi), 1);
        }

        // Rows r0..r3 of 4 floats turned into columns, in each 128-bit half on its own.
        VELMARO_AVX2 VELMARO_ALWAYS_INLINE void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3)
        {
            const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpackhi_ps (r0, r1);
            const __m256 t2 = _mm256_unpacklo_ps (r2, r3), t3 = _mm256_unpackhi_ps (r2, r3);
            r0 = _mm256_shuffle_ps (t0, t2, 0x44);
            r1 = _mm256_shuffle_ps (t0, t2, 0xee);
            r2 = _mm256_shuffle_ps (t1, t3, 0x44);
            r3 = _mm256_shuffle_ps (t1, t3, 0xee);
        }

        // Eight interpolations at once, lane h for head h (heads h and h + 4 share a load). Four taps of
        // every head are multiplied by their weights, the products turned so that each vector holds one
        // tap of all eight heads, and added in tap order: each lane sums exactly as one head alone does.
        VELMARO_AVX2 void interpolateEight (const TapSource* sources, float* values)
        {
            constexpr int taps = sincTaps;
            __m256 y0 = _mm256_setzero_ps(), y1 = _mm256_setzero_ps();

            for (int k = 0; k < taps; k += 4)
            {
                const auto& s0 = sources[0];
                const auto& s1 = sources[1];
                const auto& s2 = sources[2];
                const auto& s3 = sources[3];
                const auto& s4 = sources[4];
                const auto& s5 = sources[5];
                const auto& s6 = sources[6];
                const auto& s7 = sources[7];
                const __m256 x0 = loadPair (s0.taps + k, s4.taps + k), x1 = loadPair (s1.taps + k, s5.taps + k);
                const __m256 x2 = loadPair (s2.taps + k, s6.taps + k), x3 = loadPair (s3.taps + k, s7.taps + k);

                __m256 a0 = _mm256_mul_ps (x0, loadPair (s0.row0 + k, s4.row0 + k));
                __m256 a1 = _mm256_mul_ps (x1, loadPair (s1.row0 + k, s5.row0 + k));
                __m256 a2 = _mm256_mul_ps (x2, loadPair (s2.row0 + k, s6.row0 + k));
                __m256 a3 = _mm256_mul_ps (x3, loadPair (s3.row0 + k, s7.row0 + k));
                transposeHalves (a0, a1, a2, a3);
                y0 = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (y0, a0), a1), a2), a3);

                __m256 b0 = _mm256_mul_ps (x0, loadPair (s0.row0 + taps + k, s4.row0 + taps + k));
                __m256 b1 = _mm256_mul_ps (x1, loadPair (s1.row0 + taps + k, s5.row0 + taps + k));
                __m256 b2 = _mm256_mul_ps (x2, loadPair (s2.row0 + taps + k, s6.row0 + taps + k));
                __m256 b3 = _mm256_mul_ps (x3, loadPair (s3.row0 + taps + k, s7.row0 + taps + k));
                transposeHalves (b0, b1, b2, b3);
                y1 = _mm256_add_ps (_mm256_add_ps (_mm256_add_ps (_mm256_add_ps (y1, b0), b1), b2), b3);
            }

            const __m256 mu = _mm256_setr_ps (sources[0].mu, sources[1].mu, sources[2].mu, sources[3].mu,
                                              sources[4].mu, sources[5].mu, sources[6].mu, sources[7].mu);
            _mm256_storeu_ps (values, _mm256_add_ps (y0, _mm256_mul_ps (_mm256_sub_ps (y1, y0), mu)));
        }

        // A short last group repeats its last head in the lanes it does not need. Padded to eight,
        // fewer heads than this (blocks of 1 to 3 samples) cost more than one head at a time;
        // both give the same bits.
        constexpr int fewestHeadsForEight = 4;

        void eightHeadsAtATime (TapSource* sources, int count, float* values)
        {
            if (count < fewestHeadsForEight)
                return oneHeadAtATime<Sse2Taps> (sources, count, values);

            constexpr int lanes = 8;
            for (int h = count; h % lanes != 0; ++h)
                sources[h] = sources[count - 1];
            for (int first = 0; first < count; first += lanes)
                interpolateEight (sources + first, values + first);
        }
#endif

        //==============================================================================
        // The choice

        // The forms of every kernel for one instruction set.
        struct Kernels
        {
            void (*copyIntoRows) (const float* from, float* rows, int rowLength, int count);
            double (*sumOfSquares) (const float* x, int length);
            void (*allCrossSums) (ShiftedRows history, int start, int length, int maxLag, float* sums);
            void (*laggedEnergySteps) (const float* window, int length, int maxLag, double* steps);
            void (*normaliseDifferences) (const double* d, const double* runningSums, int maxLag, float* out);
            LagSums (*rowLagSums) (const double* window, const double* lagged, int terms);
            double (*rowEnergy) (const double* row, int terms);
            void (*interpolateHeads) (TapSource* sources, int count, float* values);
        };

        constexpr Kernels plainKernels { copyIntoRowsPlain, sumOfSquaresPlain, allCrossSumsPlain, laggedEnergyStepsPlain,
                                         normaliseDifferencesPlain, rowLagSumsPlain, rowEnergyPlain, oneHeadAtATime<PlainTaps> };
#if VELMARO_VECTOR_PATHS
        // SSE2 has forms of its own for the cross sums, the rows and the interpolation only.
        constexpr Kernels sse2Kernels { copyIntoRowsPlain, sumOfSquaresPlain, allCrossSumsSse2, laggedEnergyStepsPlain,
                                        normaliseDifferencesPlain, rowLagSumsSse2, rowEnergySse2, oneHeadAtATime<Sse2Taps> };
        constexpr Kernels avx2Kernels { copyIntoRowsAvx2, sumOfSquaresAvx2, allCrossSumsAvx2, laggedEnergyStepsAvx2,
                                        normaliseDifferencesAvx2, rowLagSumsAvx2, rowEnergyAvx2, eightHeadsAtATime };
#endif

        const Kernels& kernelsOf (InstructionSet set)
        {
#if VELMARO_VECTOR_PATHS
            if (set == InstructionSet::avx2)
                return avx2Kernels;
            if (set == InstructionSet::sse2)
                return sse2Kernels;
#endif
            (void) set;
            return plainKernels;
        }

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
        const Kernels* chosen = &kernelsOf (bestSet);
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
        chosen = &kernelsOf (set);
        return true;
    }

    //==============================================================================
    void copyIntoRows (const float* from, float* rows, int rowLength, int count)
    {
        chosen->copyIntoRows (from, rows, rowLength, count);
    }

    double sumOfSquares (const float* x, int length)
    {
        return chosen->sumOfSquares (x, length);
    }

    void allCrossSums (ShiftedRows history, int start, int length, int maxLag, float* sums)
    {
        chosen->allCrossSums (history, start, length, maxLag, sums);
    }

    void laggedEnergySteps (const float* window, int length, int maxLag, double* steps)
    {
        chosen->laggedEnergySteps (window, length, maxLag, steps);
    }

    void normaliseDifferences (const double* d, const double* runningSums, int maxLag, float* out)
    {
        chosen->normaliseDifferences (d, runningSums, maxLag, out);
    }

    LagSums stridedLagSums (const float* window, const float* lagged, int terms, int stride)
    {
        double energy[refineLanes] {}, cross[refineLanes] {};
        int m = 0;

        for (; m + refineLanes <= terms; m += refineLanes)
        {
            for (int k = 0; k < refineLanes; ++k)
            {
                const auto j = static_cast<size_t> ((m + k) * stride);
                const double y = lagged[j];
                energy[k] += y * y;
                cross[k] += static_cast<double> (window[j]) * y;
            }
        }

        LagSums sums { foldLanes<double, refineLanes> (energy), foldLanes<double, refineLanes> (cross) };
        for (; m < terms; ++m)
        {
            const auto j = static_cast<size_t> (m * stride);
            const double y = lagged[j];
            sums.laggedEnergy += y * y;
            sums.cross += static_cast<double> (window[j]) * y;
        }

        return sums;
    }

    LagSums rowLagSums (const double* window, const double* lagged, int terms)
    {
        return chosen->rowLagSums (window, lagged, terms);
    }

    double rowEnergy (const double* row, int terms)
    {
        return chosen->rowEnergy (row, terms);
    }

    void interpolateHeads (TapSource* sources, int count, float* values)
    {
        chosen->interpolateHeads (sources, count, values);
    }
}
