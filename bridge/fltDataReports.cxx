/*
 * Prints the progress reports to standard output and the refusals to standard error, as plain text
 * built from the arguments. The functions keep no state and decide nothing: a refusal only prints,
 * and the caller must itself return or throw afterwards. On a read, the size reports come first,
 * then those of the voxel pass; on a write, the target's sizes come before the lines about its
 * file. Reports end in std::endl, which flushes them before the slow work that follows, while
 * standard error needs no flush of its own.
 */
#include "bridge/fltDataReports.h"

#include "imagechecks/imageFileChecks.h"

#include <iostream>

namespace bridge
{

void reportSizeRetrieval(const char *fileName)
{
  std::cout << "Now we retrieve size information from " << fileName << std::endl;
}

// Needs a series of at least one file, since front() and back() of an empty vector are undefined;
// appendSizesOfImage calls it only for a non-empty one.
void reportNumberedSeries(const std::vector<std::string> &series)
{
  std::cout << "itkFlt: numbered series of " << series.size() << (series.size() == 1 ? " file, " : " files, ")
            << series.front() << " to " << series.back() << std::endl;
}

void reportImageSizes(const std::vector<std::uint64_t> &fltSizes)
{
  std::cout << "image size" << imagechecks::printedSizes(fltSizes) << std::endl;
  // The first three sizes are read unchecked, so the list must hold at least three. Sizes 64, 64,
  // 30 and 12 give three "size:" lines and then "itkFlt: size[3] = 12".
  for (unsigned i = 0; i < 3; ++i)
    std::cout << "size: " << fltSizes[i] << std::endl;
  if (fltSizes.size() == 4)
    std::cout << "itkFlt: size[3] = " << fltSizes[3] << std::endl;
}

void refuseBeyondFltLimits(const char *fileName, const std::vector<std::uint64_t> &fltSizes)
{
  // The limits are spelled out in the text, not taken from the check in
  // fltfile::isWithinFltLimits, so a change there must be made here too.
  std::cerr << "The image " << fileName << " of size " << imagechecks::printedSizes(fltSizes)
            << " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each "
               "axis, fewer than 1073741824 voxels per volume, fewer than 4294967296 values "
               "in all).\n";
}

void reportDataRead(const char *fileName)
{
  std::cout << "Now we read data from " << fileName << std::endl;
}

void refuseEntryCountOf3DRead(std::size_t entries)
{
  std::cerr << "Dimension = " << static_cast<std::int32_t>(entries) << ". But only 3D data are accepted.\n";
}

void report3DRead(std::uint32_t voxels)
{
  std::cout << "Note: the input ITK image is a 3D image, so the # of samples is always 1.\n";
  std::cout << "nvolume = " << voxels << std::endl;
}

void report4DRead(std::uint32_t voxels, std::uint32_t samples, bool threeSizes)
{
  // The two pieces join with two spaces after "be", which belong to the text that scripts read.
  if (threeSizes)
    std::cout << "Note: the input ITK image is a 4D image with 4th dim size = 1, so it will be "
              << " converted to a 3D flt file.\n";
  std::cout << "nvolume = " << voxels << std::endl;
  std::cout << "nsamples = " << samples << std::endl;
}

void refuseHeldVoxels(const char *fileName, std::uint64_t expected, std::uint64_t held)
{
  std::cerr << "The sizes describe " << expected << " voxels, but the image " << fileName << " holds " << held
            << ".\n";
}

// Also printed when a VoxelTaker takes the voxels and readVoxelsOfImage allocates no block.
void reportDataBufferAllocated()
{
  std::cout << "Memory allocated for the data buffer. " << std::endl;
}

void refuseEntryCountOfWrite(std::size_t entries)
{
  std::cerr << "Dimension = " << static_cast<std::int32_t>(entries) << ". But only 3D/4D data are accepted.\n";
}

void refuseVolumeBeyond32Bits(const std::vector<std::uint32_t> &sizes)
{
  // Prints the three factors, as their product is what 32 bits cannot hold; the list needs at
  // least three entries.
  std::cerr << "A volume of " << sizes[0] << " x " << sizes[1] << " x " << sizes[2]
            << " voxels does not fit in 32 bits.\n";
}

void refuseShortVolumeList(std::size_t buffers, std::uint32_t samples)
{
  std::cerr << "The volume list holds " << buffers << " buffers, but the sizes ask for " << samples << ".\n";
}

void report3DWrite(const char *outputName, const std::vector<std::uint64_t> &imageSizes, std::uint32_t voxels,
                   std::uint32_t samples, bool fourSizes)
{
  std::cout << " Set size of the target 3D itk-format file: " << outputName << " to be: " << imagechecks::printedSizes(imageSizes)
            << std::endl;
  std::cout << "And the volume would be: " << voxels << std::endl;
  if (fourSizes)
  {
    std::cout << "Note: the input image is a 4D image, however, this routine will write the "
                 "input data into \n";
    std::cout << samples << " 3D ITK images with name " << outputName << "_xxx.\n";
  }
}

void report3DFileWritten(const std::string &fileName, bool failed)
{
  // Both lines are printed for a failed image too, since writeSamplesAs3DImages reports before it
  // rethrows the failure; only the closing lines depend on success.
  std::cout << "Memory allocated for 3D itk-format file: " << fileName << std::endl;
  std::cout << "Writing flt data into 3D itk-format file: " << fileName << " ..." << std::endl;
  if (!failed)
    reportTransferDone(fileName);
}

void report4DWrite(const char *outputName, const std::vector<std::uint64_t> &imageSizes, bool threeSizes)
{
  if (threeSizes)
    std::cout << "Note: the input image is a 3D image, however, this routine will write the "
                 "input data into a 4D ITK image"
              << " with the 4th dimension set to 1\n";
  std::cout << " Set size of the target 4D itk-format file: " << outputName << " to be: " << imagechecks::printedSizes(imageSizes)
            << std::endl;
}

// Comes before the first sample is fetched, whether the samples are streamed or gathered in one
// image.
void report4DFileBegun(const char *outputName)
{
  std::cout << "Memory allocated for 4D itk-format file: " << outputName << std::endl;
  std::cout << "Writing flt data into 4D itk-format file: " << outputName << " ..." << std::endl;
}

void reportTransferDone(const std::string &fileName)
{
  std::cout << "FLT data are successfully transferred" << std::endl;
  std::cout << "Please take a look at " << fileName << std::endl;
}

} // namespace bridge
