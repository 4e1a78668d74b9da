#ifndef MYENDIAN_H
#define MYENDIAN_H

#include <cstddef>

// The byte order of the machine, and values turned from one order into
// the other.

// Returns 1 on a little-endian machine, 0 otherwise.
int isThisMachineLittleEndian();

// Reverses in place the bytes of a value of 2, 4 or 8 bytes, which need
// not be aligned; any other byte count leaves the value unchanged.
void swapbytes(void *value, int byteCount);

// Reverses in place the bytes of each of 'count' 4-byte values, which need
// not be aligned.
void swapEachFloat(float *values, std::size_t count);

#endif
