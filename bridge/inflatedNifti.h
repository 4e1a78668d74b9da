#ifndef INFLATEDNIFTI_H
#define INFLATEDNIFTI_H

#include "bridge/imageSamples.h"

#include "itkImageIOBase.h"

#include <cstdint>
#include <memory>

namespace bridge
{

// The voxels of a gzip-compressed NIfTI file (.nii.gz) inflated once, with
// libdeflate on every core (compression/gzipInflation.h), into the block
// of floats that they become. Otherwise the check of what the file holds
// inflates it through (imageFileChecks.h), ITK's reader inflates it again,
// with zlib, and holds the raw voxels beside the floats. The inflation is
// itself the check: a file that does not inflate to all that its header
// asks for gives nothing, and the caller checks it the usual way, which
// says what it holds.

// Whether the image behind the image IO, whose header it has read, is
// read so: a single .nii.gz file of single values (no colour, vector or
// complex voxels) of 1, 2 or 4 bytes without a scale, in either
// byte order.
bool readsInflatedOnce(const itk::ImageIOBase &io);

// The image's 'values' floats, x fastest, as readSamples gives them (floats
// bit for bit, as storedNiftiValues.h reads them), in a block made with new[] (room for
// a few more floats at its end); null when the file does not inflate to
// its header and voxels, or could hold them only beyond the largest ratio
// of gzip compression, in which case nothing is allocated for them. Throws
// itk::ExceptionObject when the file changed since its header was read
// (watchedFiles.h).
std::unique_ptr<float[]> inflatedVoxelsOf(const ImageToRead &image, std::uint64_t values);

} // namespace bridge

#endif
