#include "ShiftedCopies.h"

#include <memory>

void ShiftedCopies::prepare (int length)
{
    // Room for the last index's run in the last copy; the first row starts aligned.
    constexpr size_t alignment = copies * sizeof (float);
    rowLength = (length + copies + copies - 1) / copies * copies;
    const auto floats = static_cast<size_t> (copies * rowLength);
    storage.assign (floats + copies - 1, 0.0f);

    void* first = storage.data();
    size_t space = storage.size() * sizeof (float);
    rows = static_cast<float*> (std::align (alignment, floats * sizeof (float), first, space));
}

void ShiftedCopies::copy (const float* source, int first, int count)
{
    VectorPaths::copyIntoRows (source + first, rows + first, rowLength, count);
}
