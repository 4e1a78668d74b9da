#ifndef IMAGEFILECHECKS_H
#define IMAGEFILECHECKS_H

#include "imagechecks/dataMeasures.h"
#include "imagechecks/storedData.h"

#include "itkImageIOBase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imagechecks
{

// What an image file really holds, told from its header and from the file
// itself rather than from what ITK's readers and writers report.

// Why the files behind a reader's image IO (which has read the header) do
// not hold every voxel that the header announces, in the bytes, inflated
// bytes or numbers that the format stores, for NIfTI, Analyze, NRRD,
// MetaImage, VTK, GIPL, BMP, MRC and BioRad files: "The image file NAME is
// too short: ..."; empty when they hold them all. Told before any voxel
// buffer is allocated.
std::string voxelsMissingFrom(itk::ImageIOBase *io);

// The same, told without reading the data: from the header, and from the
// sizes of files that store the voxels as they are. Compressed data and
// data written as text are taken to hold what their header announces.
std::string voxelsMissingByFileSizes(itk::ImageIOBase *io);

// Why compressed data (GzipFile, Bzip2File or ZlibStream) of the file,
// which inflate to 'inflated', do not hold the 'needed' bytes that the
// header asks for, in the words of voxelsMissingFrom: too short, or not
// holding together behind all that was asked of them; empty when they
// hold them. For a reader that inflates the data itself as the check.
std::string inflatedDataShortfall(const std::string &file, std::uint64_t needed, const InflatedBytes &inflated,
                                  DataEncoding encoding);

// Why the zlib stream (ZlibStream) that begins at 'start' of the file
// reaches beyond the file's end, in the words of voxelsMissingFrom; empty
// when it does not. Told from the file's size, before it is inflated.
std::string zlibStreamBeyondItsFile(const std::string &file, std::uint64_t start, const StoredData &data);

// Whether the files hold every voxel; the reason why not goes to standard
// error.
bool holdsAllVoxels(itk::ImageIOBase *io);

// What is wrong with a freshly written image of the given sizes (3 or 4),
// told from its files alone, whatever its writer reported: ITK's NIfTI,
// Analyze, MetaImage, GIPL, Stimulate and NRRD writers report nothing when
// their first write fails (a full disk, a file-size limit), and the NIfTI
// writer writes another name than the one it is given when the name holds
// two of its suffixes (x.nii.nii).
struct WrittenImageFault
{
  std::string file;   // the file of the image that is wrong; empty when none is
  std::string reason; // in words for a message
};
// Every file of the image must be there and not empty; a reader of its
// format must read its header back with the sizes written; and its files
// must hold exactly what the header and the voxels need where the way its
// format stores the data is known (see storedData.h).
WrittenImageFault faultOfWrittenImage(const std::string &fileName, const std::vector<std::uint64_t> &sizes);

// Sizes as ITK prints them: [4, 3, 2].
std::string printedSizes(const std::vector<std::uint64_t> &sizes);

} // namespace imagechecks

#endif
