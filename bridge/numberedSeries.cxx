/*
 * Finds the files numbered from 0 that stand for a name with no file of its own, and reads them as
 * one data set with a sample per file. The list from numberedSeriesOf goes to layoutOfSeries,
 * whose layout then tells readSeries where each file's voxels belong. Headers come through the
 * caller's reader, and one shared check compares a file with the first file's volume, both when
 * the layout is made with every file checked and again just before voxels are read.
 */
#include "bridge/numberedSeries.h"

#include "filenames/fileNames.h"
#include "imagechecks/imageFileChecks.h"

#include <iostream>
#include <sys/stat.h>
#include <utility>

namespace bridge
{

namespace
{
std::vector<std::uint64_t> sizesOf(const std::array<std::uint64_t, 3> &volume)
{
  return {volume.begin(), volume.end()};
}

// Whether the file's image is one volume of the first file's sizes and
// holds all its voxels; says why not on standard error.
bool continuesSeries(const std::string &name, const std::string &first, const std::string &file,
                     itk::ImageIOBase *io, const std::array<std::uint64_t, 3> &firstVolume)
{
  const SampleLayout layout = sampleLayoutOf(*io);
  // A file of several volumes fails even when its volume matches, since the series counts one
  // sample per file.
  if (layout.samples != 1 || layout.volume != firstVolume)
  {
    std::cerr << "The numbered series " << name << " needs 3D images of the sizes of " << first << ", "
              << imagechecks::printedSizes(sizesOf(firstVolume)) << ", but " << file << " holds " << layout.samples
              << (layout.samples == 1 ? " volume" : " volumes") << " of " << imagechecks::printedSizes(sizesOf(layout.volume))
              << ".\n";
    return false;
  }
  return imagechecks::holdsAllVoxels(io);
}
} // namespace

std::vector<std::string> numberedSeriesOf(const std::string &name)
{
  // A file of exactly this name wins over a series.
  if (filenames::exists(name))
    return {};
  const std::string::size_type numberPosition = filenames::sampleNumberPosition(name);
  std::vector<std::string> files;
  // Stops at the first gap: with samples 0, 1 and 3 present, the list holds 0 and 1.
  for (std::uint32_t j = 0;; ++j)
  {
    std::string file = filenames::sampleName(name, numberPosition, j);
    if (!filenames::exists(file))
      return files;
    files.push_back(std::move(file));
  }
}

std::optional<SampleLayout> layoutOfSeries(const std::string &name, const std::vector<std::string> &files,
                                           const ImageHeaderReader &readHeader, bool checkEveryFile)
{
  // The list must not be empty: the first header is read whatever checkEveryFile says.
  SampleLayout layout = sampleLayoutOf(*readHeader(files[0]).io);
  // The first file is compared with its own layout too, which catches one that holds several
  // volumes or lacks voxels.
  for (std::size_t j = 0; j < (checkEveryFile ? files.size() : 0); ++j)
    if (!continuesSeries(name, files[0], files[j], readHeader(files[j]).io.GetPointer(), layout.volume))
      return std::nullopt;
  layout.samples = files.size();
  return layout;
}

bool readSeriesFile(const std::string &name, const std::vector<std::string> &files, std::size_t j,
                    const SampleLayout &layout, const ImageHeaderReader &readHeader, float *sample)
{
  // The header is read anew, so a file whose sizes no longer match the layout is refused before
  // its voxels go into a buffer made for that layout.
  const ImageToRead image = readHeader(files[j]);
  if (!continuesSeries(name, files[0], files[j], image.io.GetPointer(), layout.volume))
    return false;
  readSamples(image, sample);
  return true;
}

bool readSeries(const std::string &name, const std::vector<std::string> &files, const SampleLayout &layout,
                const ImageHeaderReader &readHeader, float *samples, const SampleProgress &progress)
{
  const std::uint64_t voxels = layout.voxelsPerVolume();
  for (std::size_t j = 0; j < files.size(); ++j)
  {
    // With 1000 voxels per volume, file 2 fills floats 2000 to 2999. When a file fails, the
    // samples before it have already been written.
    if (!readSeriesFile(name, files, j, layout, readHeader, samples + j * voxels))
      return false;
    if (progress)
      progress(static_cast<std::uint32_t>(j + 1), static_cast<std::uint32_t>(files.size()));
  }
  return true;
}

} // namespace bridge
