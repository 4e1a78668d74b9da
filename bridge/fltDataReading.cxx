#include "bridge/fltDataReading.h"

#include "imagechecks/filesUnsafeToRead.h"
#include "bridge/fltDataReports.h"
#include "fltfile/fltLimits.h"
#include "imagechecks/imageFileChecks.h"
#include "gradients/frameChanges.h"
#include "iomodules/imageIOModules.h"
#include "bridge/importStreams.h"
#include "bridge/inflatedNifti.h"
#include "imagechecks/nrrdHeader.h"
#include "bridge/numberedSeries.h"
#include "gradients/slicerDwiKeys.h"

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkMetaDataObject.h"

#include <iostream>
#include <map>

#include <utility>

namespace bridge
{

namespace
{
using Image3D = itk::Image<float, 3>;

// The data under a name, its header read: one image file, or the numbered
// series that stands for it (for the 4D functions).
SizedImage inputNamed(const char *fileName, bool seriesAllowed)
{
  SizedImage input;
  input.name = fileName;
  if (seriesAllowed)
    input.series = numberedSeriesOf(fileName);
  if (input.series.empty())
    input.image = headerOf(fileName);
  return input;
}

// With every file of a series checked, or only its first.
std::optional<SampleLayout> layoutOfInput(const SizedImage &input, bool checkEveryFile)
{
  if (input.series.empty())
    return sampleLayoutOf(*input.image->io);
  return layoutOfSeries(input.name, input.series, headerOf, checkEveryFile);
}

std::vector<std::uint64_t> fltSizesOf(const SampleLayout &layout, bool fourD)
{
  std::vector<std::uint64_t> sizes(layout.volume.begin(), layout.volume.end());
  if (fourD)
    sizes.push_back(layout.samples);
  return sizes;
}

// An image that an FLT file cannot hold is refused before its voxels are
// read, and before memory is taken for them.
bool fitsFltFile(const char *fileName, const std::vector<std::uint64_t> &fltSizes)
{
  if (fltfile::isWithinFltLimits(fltSizes, fltSizes.size()))
    return true;
  refuseBeyondFltLimits(fileName, fltSizes);
  return false;
}

// Whether the input holds every voxel, said on standard error when not:
// measured by the check, but for compressed data that a streamed input
// inflates as it reads them, and so checks then (importStreams.h), once
// their first bytes are found whole.
bool holdsAllItsVoxels(const SizedImage &input)
{
  if (!input.series.empty())
    return true;
  const std::optional<bool> beginsWhole =
    input.streamed ? inflatedStreamBeginsWhole(*input.image) : std::optional<bool>();
  if (beginsWhole != true)
    return imagechecks::holdsAllVoxels(input.image->io);
  const std::string missing = imagechecks::voxelsMissingByFileSizes(input.image->io);
  if (!missing.empty())
    std::cerr << missing << "\n";
  return missing.empty();
}

// The same, for a caller that reads the voxels next: a .nii.gz file that
// is read in one pass (inflatedNifti.h) is checked by inflating it into
// the block of its voxels, kept for the read; when that fails, it is
// measured as any other input, which says what it holds.
bool holdsAllItsVoxelsReadingThem(SizedImage &input)
{
  if (input.series.empty() && !input.streamed && readsInflatedOnce(*input.image->io))
    input.voxels = inflatedVoxelsOf(*input.image, input.layout->voxelsPerVolume() * input.layout->samples);
  return input.voxels || holdsAllItsVoxels(input);
}

// Reads all samples of the image into one block, sample j at j * voxels;
// the 3D functions read the first sample. An image that does not hold
// samples * voxels voxels is refused from its header, before its voxels
// are read: then nothing is read. Voxels read by the size pass are taken
// as they are.
VolumesInOneBlock readVoxelsOfImage(std::uint32_t voxels, std::uint32_t samples, const char *fileName, bool fourD,
                                    SizedImage *sized, const SampleProgress &progress, const VoxelTaker &takeVoxels)
{
  SizedImage ownInput;
  if (!sized)
  {
    ownInput = inputNamed(fileName, fourD);
    ownInput.layout = layoutOfInput(ownInput, false);
    sized = &ownInput;
  }
  const SizedImage &input = *sized;
  const SampleLayout &layout = *input.layout;
  const std::uint64_t expected = std::uint64_t{voxels} * samples;
  const std::uint64_t voxelsOfFirstSample = layout.samples > 0 ? layout.voxelsPerVolume() : 0;
  const std::uint64_t held = fourD ? layout.voxelsPerVolume() * layout.samples : voxelsOfFirstSample;
  if (held != expected)
  {
    refuseHeldVoxels(fileName, expected, held);
    return {};
  }
  // A streamed input was checked by the size pass (its compressed data as
  // far as they are checked before they are read).
  if (!fitsFltFile(fileName, fltSizesOf(layout, true)) ||
      (!input.voxels && !input.streamed && !holdsAllItsVoxels(input)))
    return {};
  VolumesInOneBlock read;
  read.block = std::move(sized->voxels);
  if (read.block)
    reportDataBufferAllocated();
  else if (takeVoxels && takeVoxels(*sized))
  {
    // The report stays what it has always been: scripts read it.
    reportDataBufferAllocated();
    return {};
  }
  else
  {
    read.block.reset(new float[layout.voxelsPerVolume() * layout.samples]);
    reportDataBufferAllocated();
    if (input.series.empty())
      readSamples(*input.image, read.block.get());
    else if (!readSeries(fileName, input.series, layout, headerOf, read.block.get(), progress))
      return {};
  }
  for (std::uint32_t j = 0; j < samples; ++j)
    read.samples.push_back(read.block.get() + std::uint64_t{j} * voxels);
  return read;
}
} // namespace

ImageToRead headerOf(const std::string &fileName)
{
  imagechecks::WatchedFiles files(fileName);
  for (const std::string &file : imagechecks::refuseFilesUnsafeToRead(fileName))
    files.watch(file);
  auto reader = itk::ImageFileReader<Image3D>::New();
  reader->SetFileName(fileName);
  reader->SetImageIO(iomodules::createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode));
  reader->UpdateOutputInformation();
  return {reader->GetImageIO(), files};
}

bool acceptsEntryCount(const std::vector<std::uint32_t> &sizes)
{
  if (sizes.size() == 3 || sizes.size() == 4)
    return true;
  refuseEntryCountOfWrite(sizes.size());
  return false;
}

std::uint32_t samplesOf(const std::vector<std::uint32_t> &sizes)
{
  return sizes.size() == 4 ? sizes[3] : 1;
}

std::uint32_t appendSizesOfImage(std::vector<std::uint32_t> &sizes, const char *fileName, SizeCount count,
                                 SizedImage *sized)
{
  reportSizeRetrieval(fileName);
  SizedImage ownInput;
  SizedImage &input = sized ? *sized : ownInput;
  const bool streamed = input.streamed;
  input = inputNamed(fileName, count != SizeCount::Three);
  input.streamed = streamed;
  if (!input.series.empty())
    reportNumberedSeries(input.series);
  input.layout = layoutOfInput(input, true);
  if (!input.layout)
    return 0;
  // An image of no sample at all (a fourth size of 0) has no first volume
  // either.
  const bool fourD =
    count == SizeCount::Four || (count == SizeCount::AsNeeded && (!input.series.empty() || input.layout->samples != 1));
  const std::vector<std::uint64_t> fltSizes = fltSizesOf(*input.layout, fourD);
  if (!fitsFltFile(fileName, fltSizes))
    return 0;
  if (!(sized ? holdsAllItsVoxelsReadingThem(input) : holdsAllItsVoxels(input)))
    return 0;
  reportImageSizes(fltSizes);
  for (unsigned i = 0; i < fltSizes.size(); ++i)
    sizes.push_back(static_cast<std::uint32_t>(fltSizes[i]));
  // The fourth size counts the samples and is no factor of the result.
  return static_cast<std::uint32_t>(input.layout->voxelsPerVolume());
}

VolumesInOneBlock readAs3DData(const std::vector<std::uint32_t> &sizes, const char *fileName, SizedImage *sized,
                               const VoxelTaker &takeVoxels)
{
  reportDataRead(fileName);
  if (sizes.size() != 3)
  {
    refuseEntryCountOf3DRead(sizes.size());
    return {};
  }
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  report3DRead(voxels);
  return readVoxelsOfImage(voxels, 1, fileName, false, sized, {}, takeVoxels);
}

VolumesInOneBlock readAs4DData(const std::vector<std::uint32_t> &sizes, const char *fileName, SizedImage *sized,
                               const SampleProgress &progress, const VoxelTaker &takeVoxels)
{
  reportDataRead(fileName);
  if (!acceptsEntryCount(sizes))
    return {};
  const std::uint32_t samples = samplesOf(sizes);
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  report4DRead(voxels, samples, sizes.size() == 3);
  return readVoxelsOfImage(voxels, samples, fileName, true, sized, progress, takeVoxels);
}

namespace
{
// The key/value pairs of the text kind that a reader found in a header.
std::map<std::string, std::string> textKeysOf(const itk::MetaDataDictionary &dictionary)
{
  std::map<std::string, std::string> keys;
  for (const std::string &key : dictionary.GetKeys())
  {
    std::string value;
    if (itk::ExposeMetaData<std::string>(dictionary, key, value))
      keys[key] = value;
  }
  return keys;
}

// The columns of a matrix as ITK gives them: the measurement frame of a
// NRRD header as its vectors, already turned into ITK's LPS space (a file
// without one measures in the space itself); the direction as the
// columns of the image's axes.
gradients::Matrix3 measurementFrameOf(const itk::MetaDataDictionary &dictionary)
{
  std::vector<std::vector<double>> columns;
  itk::ExposeMetaData(dictionary, gradients::itkMeasurementFrameKey, columns);
  return gradients::matrixOfColumns(columns);
}

gradients::Matrix3 directionOf(const itk::ImageIOBase &io)
{
  std::vector<std::vector<double>> columns;
  for (unsigned axis = 0; axis < 3 && axis < io.GetNumberOfDimensions(); ++axis)
    columns.push_back(io.GetDirection(axis));
  return gradients::matrixOfColumns(columns);
}
} // namespace

std::optional<gradients::GradientTable> gradientTableInHeaderOf(const char *fileName)
{
  // Only NRRD files carry the keys; the header of any other file is not
  // read again, since some readers (TIFF's) say something each time.
  if (!imagechecks::readNrrdHeader(fileName))
    return std::nullopt;
  const itk::ImageIOBase::Pointer io = headerOf(fileName).io;
  const itk::MetaDataDictionary &dictionary = io->GetMetaDataDictionary();
  const std::map<std::string, std::string> keys = textKeysOf(dictionary);
  if (!gradients::holdsSlicerDwiKeys(keys))
    return std::nullopt;
  const gradients::GradientTable world =
    gradients::worldTableOfSlicerKeys(keys, measurementFrameOf(dictionary), fileName);
  return gradients::fslFromWorld(world, directionOf(*io));
}

} // namespace bridge
