#ifndef FLTLIMITS_H
#define FLTLIMITS_H

#include <cstddef>

namespace fltfile
{

// The limits of an FLT data set: every size and the number of values in
// all are single 32-bit header words, and the byte length of one volume is
// a 32-bit quantity, so a volume holds fewer than 2^30 voxels.
//
// The products are formed in double precision: exact while below 2^53,
// and far above the limits otherwise, so the answer is always exact.
template <typename Sizes>
bool isWithinFltLimits(const Sizes &sizes, std::size_t dimension)
{
  const double sizeLimit = 4294967296.0;
  double voxelsPerVolume = 1;
  double values = 1;
  for (std::size_t k = 0; k < dimension; ++k)
  {
    const double size = static_cast<double>(sizes[k]);
    if (size >= sizeLimit)
      return false;
    values *= size;
    if (k < 3)
      voxelsPerVolume = values;
  }
  return voxelsPerVolume < 1073741824.0 && values < sizeLimit;
}

} // namespace fltfile

#endif
