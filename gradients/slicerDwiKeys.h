#ifndef SLICERDWIKEYS_H
#define SLICERDWIKEYS_H

#include "gradients/gradientTable.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// The gradient table of a diffusion NRRD file as 3D Slicer and teem write
// it, in key/value pairs: modality:=DWMRI, DWMRI_b-value:=B (the largest
// b-value) and DWMRI_gradient_NNNN:=X Y Z for sample NNNN. The gradients
// are given in the file's measurement frame, which the "measurement frame"
// field turns into the file's space; a gradient's squared length scales
// the b-value (a b = 0 sample has a zero gradient).
namespace gradients
{
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The key under which ITK's NRRD reader gives the header's measurement
// frame, as its vectors: the columns of the matrix (matrixOfColumns in
// frameChanges.h), already turned into ITK's space.
inline constexpr char itkMeasurementFrameKey[] = "NRRD_measurement frame";

// Whether the key/value pairs describe diffusion-weighted data.
bool holdsSlicerDwiKeys(const std::map<std::string, std::string> &keys);

// The table of the keys in the world's frame: the gradients carried
// through the measurement frame (measurementFrame[row][column], of
// length-keeping columns). Throws GradientError, naming the file, when
// there is no gradient, the b-value or a gradient is missing or no finite
// number, or the gradient numbers do not run 0000, 0001, ... without a
// gap.
GradientTable worldTableOfSlicerKeys(const std::map<std::string, std::string> &keys,
                                     const Matrix3 &measurementFrame, const std::string &fileName);

// The key/value pairs of a table given in the world's frame, for a file
// whose measurement frame is the identity.
KeyValues slicerDwiKeysOf(const GradientTable &world);
} // namespace gradients

#endif
