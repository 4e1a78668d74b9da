#ifndef INPLACETRANSPOSE_H
#define INPLACETRANSPOSE_H

#include <cstddef>

namespace bridge
{

// Replaces a matrix of rows x columns floats, stored row by row, by its
// transpose (columns x rows, row by row) in the same memory. The only
// other memory it takes is one bit per element, to tell the elements
// already moved, so that an image of interleaved components can become one
// sample after another without a second copy of it.
void transposeInPlace(float *matrix, std::size_t rows, std::size_t columns);

} // namespace bridge

#endif
