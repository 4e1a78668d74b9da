#ifndef STREAMEDIMAGES_H
#define STREAMEDIMAGES_H

#include "compression/gzipWriter.h"
#include "bridge/itkFltData.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bridge
{

// Images written a sample at a time, in the memory of one sample, and
// compressed on every core: ITK 5.2's NIfTI, NRRD and GIPL writers take
// the whole image at once (their image IOs cannot write a part of one),
// and its gzip writers compress on one core at zlib's default level,
// whatever level they are given.
//
// So ITK writes an image of the same geometry and sample count whose
// volumes hold one voxel each, uncompressed, and its header, with the
// volume sizes set to the real ones, is written with the real samples
// behind it, compressed with libdeflate (compression/gzipWriter.h) for a
// name that ends in ".gz". The headers of these formats depend on the
// sizes and the geometry alone, not on the voxels, so the files hold the
// very bytes that ITK's writer writes for the whole image (compressed by
// another compressor): the tests compare the two.

// Whether an image of these sizes (3, or 4 with the samples) in the named
// format (imageFormatOf) is written so: NIfTI and Analyze, NRRD, MetaImage
// and GIPL files, whose headers hold the sizes (no size of 0, none beyond
// 32767 in NIfTI's 16-bit fields or 65535 in GIPL's).
bool writtenSampleBySample(const std::string &format, const std::vector<std::uint32_t> &sizes);

// Whether the named file is compressed with gzip: its name ends in ".gz".
bool isGzipName(const std::string &fileName);

// The name under which ITK writes the image of volumes of one voxel for a
// staged name: the staged name itself, whose files are then written anew,
// or for a gzip name the same name without ".gz", in the same staging
// folder, which is private to the run and goes with everything in it
// (imageStaging.h).
std::string oneVoxelNameOf(const std::string &stagedName);

// Writes the image of these sizes under the staged name from the files of
// the image of volumes of one voxel that ITK wrote under oneVoxelNameOf:
// its header with the real volume sizes, then samples 0, 1, ... (one for
// three sizes) in the order of the source, each fetched into 'scratch'
// (room for one sample, which may be overwritten) as it is written, and
// `progress` (when given) told of each sample written. The one-voxel
// files of a gzip name are removed. Throws std::system_error with the
// system's reason when a file cannot be read or written.
void writeSamplesBehindHeader(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                              const std::string &stagedName, const compression::GzipSettings &gzip, float *scratch,
                              const SampleProgress &progress);

} // namespace bridge

#endif
