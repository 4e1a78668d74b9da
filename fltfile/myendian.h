#ifndef MYENDIAN_H
#define MYENDIAN_H

// Returns 1 on a little-endian machine, 0 otherwise.
int isThisMachineLittleEndian();

// Reverses in place the bytes of a value of 2, 4 or 8 bytes; any other byte
// count leaves the value unchanged.
void swapbytes(void *value, int byteCount);

#endif
