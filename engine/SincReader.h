#pragma once

#include "VectorPaths.h"

#include <cstddef>
#include <cstdint>

// The engine's reads of its input ring at fractional positions: sincTaps samples around the
// position weighed by the shared table's two rows nearest its fraction. The reads of a batch
// are located here one by one and interpolated together (VectorPaths::interpolateHeads).
namespace SincReader
{
    constexpr int taps = VectorPaths::sincTaps;
    constexpr int phases = 256;   // table rows from one input sample to the next
    constexpr int tapsBefore = 7; // taps older than the position's own sample
    constexpr int batchSize = 16; // reads of one head interpolated together, a multiple of eight

    using VectorPaths::TapSource;

    // The taps of a read at q, already clamped into the history, in a ring of ringMask + 1
    // samples. They lie contiguously in the ring except within taps - 1 samples of its end;
    // there they are copied into wrapped (taps floats).
    inline TapSource locateTaps (const float* ring, int ringMask, const float* table, double q, float* wrapped)
    {
        const auto n = static_cast<int64_t> (q);
        const double t = (q - static_cast<double> (n)) * phases;
        const auto j = static_cast<int> (t);

        TapSource source { ring + static_cast<size_t> ((n - tapsBefore) & ringMask), table + j * taps, static_cast<float> (t - j) };

        if (source.taps > ring + (ringMask + 1 - taps))
        {
            for (int k = 0; k < taps; ++k)
                wrapped[k] = ring[static_cast<size_t> ((n - tapsBefore + k) & ringMask)];
            source.taps = wrapped;
        }

        return source;
    }

    // The reads of one head in one batch: where each one's taps lie, the copies of those that
    // wrap around the ring's end, and the values once interpolated.
    struct HeadBatch
    {
        TapSource sources[batchSize];
        float wrapped[batchSize][taps];
        float values[batchSize];
        int count = 0;

        void add (const float* ring, int ringMask, const float* table, double clampedPosition)
        {
            sources[count] = locateTaps (ring, ringMask, table, clampedPosition, wrapped[count]);
            ++count;
        }

        void interpolate() { VectorPaths::interpolateHeads (sources, count, values); }
    };
}
