#ifndef JPEGSCANS_H
#define JPEGSCANS_H

#include <string>

namespace imagechecks
{

// ITK's JPEG reader hands libjpeg a file whose coded data may end long
// before the pixels that its header claims: libjpeg warns, makes up the
// missing pixels and goes on, and ITK takes them as the image, however
// large the header says it is. The coded data of each scan are measured
// against what its blocks of pixels take at the very least: with Huffman
// codes, two bits for each 8 x 8 block of a sequential scan (its DC
// difference and the end of its AC values) and one for each block of the
// first DC scan of a progressive image; and the file must not end inside
// a scan. Arithmetic codes have no such bound. The file is read once,
// byte by byte, in a few kilobytes of memory.

// Why the JPEG file's data do not hold the pixels its header claims;
// empty when they may, and for a file that is no JPEG file ITK would read.
std::string jpegScanFault(const std::string &file);

} // namespace imagechecks

#endif
