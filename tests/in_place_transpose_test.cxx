#include "bridge/inPlaceTranspose.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Against the transpose made into a second matrix, for shapes whose
// permutations have cycles of many lengths, single rows and columns
// included.
TEST(InPlaceTranspose, GivesTheTransposeOfEveryShape)
{
  const std::vector<std::pair<std::size_t, std::size_t>> shapes{
    {1, 1}, {1, 7}, {7, 1}, {2, 2}, {2, 3}, {3, 2}, {4, 6}, {24, 33}, {33, 24}, {97, 3}, {1000, 33}, {17, 256}};
  for (const auto &[rows, columns] : shapes)
  {
    std::vector<float> matrix(rows * columns);
    for (std::size_t i = 0; i < matrix.size(); ++i)
      matrix[i] = static_cast<float>(i);
    std::vector<float> expected(matrix.size());
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t c = 0; c < columns; ++c)
        expected[c * rows + r] = matrix[r * columns + c];

    bridge::transposeInPlace(matrix.data(), rows, columns);

    EXPECT_EQ(matrix, expected) << rows << " x " << columns;
  }
}
