#ifndef FLTVALUES_H
#define FLTVALUES_H

#include "fltfile/fltHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// The values of an FLT file read by region and written from one array,
// for readers and writers that ask for no more than they need and report
// in words (FltImageIO, which ITK asks for regions). The class FltFile
// reads and writes its samples through the same functions.
namespace fltfile
{
// Reads 'bytes' bytes at 'offset' of the file with pread, which leaves the
// file's own offset alone, so threads may share the file. False when the
// file ends first or a read fails.
bool readAt(int file, void *into, std::size_t bytes, std::uint64_t offset);

// A box of voxels: its first index and its size along x, y, z and the
// samples (1 for a 3D file).
struct Region
{
  std::array<std::uint32_t, 4> start{};
  std::array<std::uint32_t, 4> size{};
};

// Reads the values of the region, x running fastest, then y, z and the
// sample, into 'values' in the machine's byte order: every run of values
// that lie one after another in the file in one read. Throws FormatError
// when the region does not lie inside the data set or the file ends
// first.
void readRegion(int file, const Header &header, const Region &region, float *values);

// Writes 'count' values in the given byte order; the caller's array is
// only read.
void writeValues(std::ostream &out, const float *values, std::uint64_t count, bool bigEndian);

// Writes a whole data set as an FLT file: 3 or 4 sizes, the values of
// every sample one after another. The file is written through the
// project's safe replacement (outputFile.h): an existing file is replaced
// only once the new one is complete, and a failed write leaves it as it
// was. Throws FormatError, "cannot write NAME: REASON", on a failure.
void writeDataSet(const std::string &fileName, const std::vector<std::uint32_t> &sizes, const float *values,
                  bool bigEndian);
} // namespace fltfile

#endif
