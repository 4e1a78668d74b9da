#include "bridge/inPlaceTranspose.h"

#include <utility>
#include <vector>

namespace bridge
{

// Every element moves along a cycle of the permutation that the transpose
// is: the element at row r, column c goes to where row c, column r of the
// transpose lies. Each cycle is followed once, from its first element not
// yet moved, carrying one value at a time.
void transposeInPlace(float *matrix, std::size_t rows, std::size_t columns)
{
  if (rows <= 1 || columns <= 1)
    return;
  const std::size_t elements = rows * columns;
  const auto destination = [rows, columns](std::size_t i) { return (i % columns) * rows + i / columns; };
  std::vector<bool> moved(elements, false);
  // The first and the last element stay where they are.
  for (std::size_t start = 1; start + 1 < elements; ++start)
  {
    if (moved[start])
      continue;
    float carried = matrix[start];
    std::size_t position = start;
    do
    {
      position = destination(position);
      std::swap(carried, matrix[position]);
      moved[position] = true;
    } while (position != start);
  }
}

} // namespace bridge
