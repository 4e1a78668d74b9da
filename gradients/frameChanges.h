#ifndef FRAMECHANGES_H
#define FRAMECHANGES_H

#include "gradients/gradientTable.h"

#include <vector>

// The frames that the directions of a table are given in, and the changes
// between them, as FSL and MRtrix3 document them:
//
// - the world's LPS axes, ITK's: x grows to the left, y to the back
//   (posterior), z up; NRRD files of space left-posterior-superior;
// - the scanner's RAS axes, MRtrix's and NIfTI's: x and y the other way;
// - FSL's image axes: the components along the image's own axes (the
//   columns of its direction matrix), the first one negated when the
//   direction matrix has a positive determinant: FSL takes every image as
//   stored the radiological way, and flips the first axis of one that is
//   not. The sign of the determinant is the same in LPS and RAS.
//
// The b-values stay as they are, and so do the directions' lengths.

namespace gradients
{
GradientTable fslFromWorld(const GradientTable &world, const Matrix3 &direction);
GradientTable worldFromFsl(const GradientTable &fsl, const Matrix3 &direction);

// MRtrix's scanner (RAS) frame from FSL's frame of axes of this direction.
GradientTable scannerFromFsl(const GradientTable &fsl, const Matrix3 &direction);

// The sign of the determinant of a direction matrix, which decides
// whether FSL's first component is negated; a singular matrix counts as
// negative, whose FSL frame is the axes' own.
enum class DeterminantSign
{
  negative,
  positive
};
DeterminantSign determinantSignOf(const Matrix3 &direction);

// FSL's table of axes of one determinant sign in FSL's frame of the same
// axes taken with the other sign: the first components negated.
GradientTable fslOfOtherSign(const GradientTable &fsl);

// RAS from LPS, and LPS from RAS: x and y negated.
GradientTable otherWorldHandedness(const GradientTable &table);

// The matrix of the columns given (the measurement frame of a NRRD
// header as its vectors, the direction of an image as its axes), the
// identity's entries where a column or a row is missing.
Matrix3 matrixOfColumns(const std::vector<std::vector<double>> &columns);

// The product of a matrix and a vector.
Vector3 product(const Matrix3 &matrix, const Vector3 &vector);
} // namespace gradients

#endif
