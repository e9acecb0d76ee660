#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The refinement's view of the full-rate input: the newest spanLength input samples split by
// residue modulo stride, a row per residue, so that every stride-th sample from any index lies
// contiguously. Each row is a ring of rowLength columns written twice (at a column's slot and
// rowLength after it), so that any run of the span's columns is contiguous however the ring
// turns. Fed only with the samples that arrived since it last followed the input.
class RefinementRows
{
public:
    void prepare (int spanLength, int stride); // zeroed; the next follow reads a whole span

    // Makes the span the spanLength input samples before sampleCount, input sample a read at
    // ring[a AND mask]: those that arrived since the last follow, or all of them when that was
    // more than a span ago.
    void follow (const float* ring, uint64_t mask, int64_t sampleCount);

    // Makes the span source[0..spanLength - 1], which is not the input: the next follow reads
    // a whole span.
    void hold (const float* source);

    // Span sample index, with every stride-th one after it at [1], [2], ...
    const double* rowAt (int index) const;

private:
    // Row and column of input sample number a; a may be negative (the ring's zeroed end before
    // the first samples).
    struct Place
    {
        int residue, column;
    };

    Place placeOf (int64_t a) const;
    void setOrigin (int64_t origin);
    // Input samples first..end - 1 into the rows, sample a read at source[a AND mask].
    void append (const float* source, uint64_t mask, int64_t first, int64_t end);

    std::vector<double> rows; // stride rows of 2 × rowLength columns
    int spanLength = 0;
    int stride = 1;
    int rowLength = 0;        // columns a span covers in a row: spanLength / stride, rounded up
    Place origin {};          // where the span's first sample lies
    int64_t followedUpTo = 0; // input samples in the rows; outside the span's reach when stale
};

inline const double* RefinementRows::rowAt (int index) const
{
    const int fromOrigin = origin.residue + index;
    const int residue = fromOrigin % stride;
    const int column = origin.column + fromOrigin / stride;
    return rows.data() + static_cast<size_t> (2 * residue * rowLength + (column < rowLength ? column : column - rowLength));
}
