/*
 * Keeps a sliding span of float samples as doubles in mirrored ring rows. Both follow and hold set
 * the origin, then append writes each sample where placeOf puts it; that slot depends on the
 * sample's number alone, so older samples stay put between calls. Call prepare first, as placeOf
 * divides by the sizes it sets.
 */
#include "RefinementRows.h"

#include <algorithm>
#include <limits>

void RefinementRows::prepare (int newSpanLength, int newStride)
{
    spanLength = newSpanLength;
    stride = newStride;
    // Rounded up so that a new sample only overwrites one at least spanLength older: span 10 and
    // stride 4 give 3 columns, reused after 12 samples.
    rowLength = (spanLength + stride - 1) / stride;
    rows.assign (static_cast<size_t> (2 * stride * rowLength), 0.0);
    setOrigin (0);
    followedUpTo = std::numeric_limits<int64_t>::min();
}

void RefinementRows::follow (const float* ring, uint64_t mask, int64_t sampleCount)
{
    const int64_t first = sampleCount - spanLength;
    setOrigin (first);
    // A count that went backwards also forces a whole read; an unchanged one appends nothing.
    append (ring, mask, followedUpTo < first || followedUpTo > sampleCount ? first : followedUpTo, sampleCount);
    followedUpTo = sampleCount;
}

void RefinementRows::hold (const float* source)
{
    setOrigin (0);
    // The all-ones mask leaves indices unwrapped.
    append (source, ~uint64_t { 0 }, 0, spanLength);
    followedUpTo = std::numeric_limits<int64_t>::min();
}

RefinementRows::Place RefinementRows::placeOf (int64_t a) const
{
    // The remainder takes the dividend's sign, hence the second one: with stride 4, a = -3 gives
    // residue 1 and column -1, which wraps to rowLength - 1.
    const int64_t residue = ((a % stride) + stride) % stride;
    const int64_t column = (a - residue) / stride;
    return { static_cast<int> (residue), static_cast<int> (((column % rowLength) + rowLength) % rowLength) };
}

void RefinementRows::setOrigin (int64_t first)
{
    origin = placeOf (first);
}

void RefinementRows::append (const float* source, uint64_t mask, int64_t first, int64_t end)
{
    // Residue by residue, so that each row is written front to back, in runs that end where
    // the row's ring does; a run that crosses the end of the source is read index by index.
    const auto step = static_cast<uint64_t> (stride);
    for (int64_t start = first; start < std::min (end, first + stride); ++start)
    {
        const auto place = placeOf (start);
        double* const row = rows.data() + static_cast<size_t> (2 * place.residue * rowLength);
        auto a = static_cast<uint64_t> (start);
        int column = place.column;

        for (auto remaining = (static_cast<uint64_t> (end - start) + step - 1) / step; remaining > 0;)
        {
            const int run = static_cast<int> (std::min<uint64_t> (remaining, static_cast<uint64_t> (rowLength - column)));
            double* const to = row + column;
            // With mask 1023 and stride 2, a run of 3 from slot 1020 would end at 1024, so it is
            // read index by index.
            if ((a & mask) + static_cast<uint64_t> (run - 1) * step <= mask)
            {
                const float* const from = source + (a & mask);
                for (int k = 0; k < run; ++k)
                    to[k] = to[k + rowLength] = from[static_cast<uint64_t> (k) * step];
            }
            else
            {
                for (int k = 0; k < run; ++k)
                    to[k] = to[k + rowLength] = source[(a + static_cast<uint64_t> (k) * step) & mask];
            }

            a += static_cast<uint64_t> (run) * step;
            remaining -= static_cast<uint64_t> (run);
            column = 0;
        }
    }
}
