#pragma once

#include "VectorPaths.h"

#include <vector>

// Eight copies of a buffer, copy c set c samples later in its row, so that the eight samples
// from any index are one aligned vector load in one of them: the difference function reads the
// decimated history at every offset, and loads across a 32-byte boundary cost it about 30% more.
class ShiftedCopies
{
public:
    static constexpr int copies = VectorPaths::ShiftedRows::copies;
    using Reader = VectorPaths::ShiftedRows; // by value, so that the compiler sees that its loads cannot reach the caller's own locals

    void prepare (int length);                             // zeroed, indices 0..length - 1
    void copy (const float* source, int first, int count); // source[first..first + count - 1]
    Reader reader() const { return { rows, rowLength }; }

private:
    std::vector<float> storage; // the rows, from its first 32-byte boundary on
    float* rows = nullptr;
    int rowLength = 0; // a multiple of copies
};
