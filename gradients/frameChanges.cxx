/*
 * Changes the frame of a table by applying one small vector function to every direction of a copy,
 * so the b-values and the naming texts pass through as they were. The changes between world and
 * image axes need orthonormal direction matrices, and share one sign test so that each undoes the
 * other.
 */
#include "gradients/frameChanges.h"

namespace gradients
{
namespace
{
double determinant(const Matrix3 &m)
{
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

Matrix3 transposed(const Matrix3 &m)
{
  return {{{m[0][0], m[1][0], m[2][0]}, {m[0][1], m[1][1], m[2][1]}, {m[0][2], m[1][2], m[2][2]}}};
}

// The table with every direction changed by the function.
template <typename Change>
GradientTable withDirections(GradientTable table, Change change)
{
  for (Vector3 &direction : table.directions)
    direction = change(direction);
  return table;
}
} // namespace

Vector3 product(const Matrix3 &matrix, const Vector3 &vector)
{
  Vector3 result{};
  for (unsigned row = 0; row < 3; ++row)
    result[row] = matrix[row][0] * vector[0] + matrix[row][1] * vector[1] + matrix[row][2] * vector[2];
  return result;
}

// A direction matrix is a rotation, possibly with a reflection, so its
// transpose is its inverse.
DeterminantSign determinantSignOf(const Matrix3 &direction)
{
  return determinant(direction) > 0 ? DeterminantSign::positive : DeterminantSign::negative;
}

GradientTable fslFromWorld(const GradientTable &world, const Matrix3 &direction)
{
  const bool flipped = determinantSignOf(direction) == DeterminantSign::positive;
  const Matrix3 inverse = transposed(direction);
  return withDirections(world, [&](const Vector3 &vector) {
    Vector3 alongAxes = product(inverse, vector);
    // With the identity, of determinant 1, the world's (0.6, 0.8, 0) becomes (-0.6, 0.8, 0).
    if (flipped)
      alongAxes[0] = -alongAxes[0];
    return alongAxes;
  });
}

GradientTable worldFromFsl(const GradientTable &fsl, const Matrix3 &direction)
{
  const bool flipped = determinantSignOf(direction) == DeterminantSign::positive;
  return withDirections(fsl, [&](Vector3 alongAxes) {
    // The flip belongs to the image's first axis, so it must come before the product; afterwards
    // it would negate the world's x instead, which differs for oblique or permuted axes.
    if (flipped)
      alongAxes[0] = -alongAxes[0];
    return product(direction, alongAxes);
  });
}

GradientTable scannerFromFsl(const GradientTable &fsl, const Matrix3 &direction)
{
  // The direction has to be the LPS one: the product answers in the matrix's own world frame, and
  // the negation then turns that into RAS.
  return otherWorldHandedness(worldFromFsl(fsl, direction));
}

GradientTable fslOfOtherSign(const GradientTable &fsl)
{
  return withDirections(fsl, [](const Vector3 &vector) { return Vector3{-vector[0], vector[1], vector[2]}; });
}

GradientTable otherWorldHandedness(const GradientTable &table)
{
  return withDirections(table, [](const Vector3 &vector) { return Vector3{-vector[0], -vector[1], vector[2]}; });
}
Matrix3 matrixOfColumns(const std::vector<std::vector<double>> &columns)
{
  // Starting from the identity completes short input: the columns (0, 1) and (1, 0) of a plane
  // keep 1 as the last diagonal entry. Fourth columns and rows are ignored.
  Matrix3 matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (unsigned column = 0; column < 3 && column < columns.size(); ++column)
    for (unsigned row = 0; row < 3 && row < columns[column].size(); ++row)
      matrix[row][column] = columns[column][row];
  return matrix;
}
} // namespace gradients
