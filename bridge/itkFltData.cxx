#include "bridge/itkFltData.h"

#include "filenames/fileNames.h"
#include "imagechecks/filesUnsafeToRead.h"
#include "fltfile/fltLimits.h"
#include "gradients/frameChanges.h"
#include "imagechecks/imageFileChecks.h"
#include "bridge/imageGeometry.h"
#include "iomodules/imageIOModules.h"
#include "bridge/imageSamples.h"
#include "outputs/imageStaging.h"
#include "bridge/inflatedNifti.h"
#include "imagechecks/nrrdHeader.h"
#include "bridge/niftiTimeUnits.h"
#include "bridge/numberedSeries.h"
#include "bridge/parallelSamples.h"
#include "bridge/seriesNrrdHeader.h"
#include "gradients/slicerDwiKeys.h"
#include "bridge/streamedImages.h"

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageIOFactory.h"
#include "itkMacro.h"
#include "itkMetaDataObject.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace
{
using Image3D = itk::Image<float, 3>;
using Image4D = itk::Image<float, 4>;

// ITK's writers of these formats keep no state shared between files, so
// several samples can be written side by side; the others (HDF5 and MINC
// among them) are written one at a time.
bool writersSideBySide(const std::string &format)
{
  static const char *const safe[] = {"Nifti", "Nrrd", "Meta", "VTK", "Gipl"};
  return std::find(std::begin(safe), std::end(safe), format) != std::end(safe);
}

bool acceptsEntryCount(const std::vector<std::uint32_t> &sizes)
{
  const auto entries = static_cast<std::int32_t>(sizes.size());
  if (entries == 3 || entries == 4)
    return true;
  std::cerr << "Dimension = " << entries << ". But only 3D/4D data are accepted.\n";
  return false;
}

std::uint32_t samplesOf(const std::vector<std::uint32_t> &sizes)
{
  return sizes.size() == 4 ? sizes[3] : 1;
}

bool volumeFitsIn32Bits(const std::vector<std::uint32_t> &sizes)
{
  if (sizes[0] == 0 || sizes[1] == 0 || sizes[2] == 0)
    return true;
  const std::uint64_t limit = 0xffffffffu;
  const std::uint64_t plane = std::uint64_t{sizes[0]} * sizes[1];
  return plane <= limit && plane * sizes[2] <= limit;
}

// The caller promises one buffer of s0*s1*s2 floats per sample; refusing
// a list that breaks the promise keeps every copy inside its buffer.
bool describesVolumeList(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes, std::uint32_t samples)
{
  if (!volumeFitsIn32Bits(sizes))
  {
    std::cerr << "A volume of " << sizes[0] << " x " << sizes[1] << " x " << sizes[2]
              << " voxels does not fit in 32 bits.\n";
    return false;
  }
  if (volumes.size() < samples)
  {
    std::cerr << "The volume list holds " << volumes.size() << " buffers, but the sizes ask for "
              << samples << ".\n";
    return false;
  }
  return true;
}

// The image IO of a file, its header read, and the files that its voxels
// come from, watched from before the header was read. The header alone
// tells whether the image fits the caller's expectations, before its
// voxels are read.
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

// The system's reason for a failed write, where the writer's last failing
// call left one in errno: ITK's writers seldom say why.
std::string reasonOfFailedWrite(int error)
{
  switch (error)
  {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
      return std::strerror(error);
    default:
      return "";
  }
}


// Throws the failure to write the image's file as the writers' own
// failures read: "Could not write the image file TARGET: REASON".
[[noreturn]] void throwWriteFailure(const std::string &file, const std::string &reason, const outputs::ImageStaging &staging)
{
  throw itk::ExceptionObject(__FILE__, __LINE__,
                             "Could not write the image file " + staging.withTargetNames(file) + ": " + reason,
                             ITK_LOCATION);
}

// Makes sure that the image was written whole, from its files themselves:
// several of ITK's writers report a file that they could not fill (a full
// disk) on their own channel and return as if all went well.
void checkWrittenImage(const std::string &writtenName, const std::vector<std::uint64_t> &sizes,
                       const std::string &reason, const outputs::ImageStaging &staging)
{
  const imagechecks::WrittenImageFault fault = imagechecks::faultOfWrittenImage(writtenName, sizes);
  if (!fault.file.empty())
    throwWriteFailure(fault.file, reason.empty() ? fault.reason : reason, staging);
}

// Has ITK's writer write the image under the name, and checks it. Messages
// name the target, not the staged file.
template <typename TImage>
void writeThroughITK(const TImage *image, const std::string &writtenName, const outputs::ImageStaging &staging)
{
  iomodules::loadImageIOFor(writtenName, itk::IOFileModeEnum::WriteMode);
  auto writer = itk::ImageFileWriter<TImage>::New();
  writer->SetFileName(writtenName);
  writer->SetInput(image);
  errno = 0;
  try
  {
    writer->Update();
  }
  catch (itk::ExceptionObject &error)
  {
    const std::string reason = reasonOfFailedWrite(errno);
    error.SetDescription(staging.withTargetNames(error.GetDescription()) + (reason.empty() ? "" : ": " + reason));
    throw;
  }
  const std::string reason = reasonOfFailedWrite(errno);
  const auto size = image->GetLargestPossibleRegion().GetSize();
  checkWrittenImage(writtenName, std::vector<std::uint64_t>(size.begin(), size.end()), reason, staging);
}

// Writes the image under its staged name.
template <typename TImage>
void writeImage(const TImage *image, const std::string &imageName, const outputs::ImageStaging &staging)
{
  writeThroughITK(image, staging.stagedName(imageName), staging);
  staging.pointHeadersAtTargets(imageName);
}

// An image of the geometry whose volumes hold one voxel each (zero), with
// the samples as its fourth size for a 4D image: what ITK writes the
// header of a streamed image from (streamedImages.h).
template <typename TImage>
typename TImage::Pointer oneVoxelImageOf(std::uint32_t samples, const ImageGeometry &geometry)
{
  typename TImage::SizeType size;
  size.Fill(1);
  size[TImage::ImageDimension - 1] = TImage::ImageDimension == 4 ? samples : 1;
  auto image = TImage::New();
  image->SetRegions(typename TImage::RegionType(size));
  placeImage(image.GetPointer(), geometry);
  image->Allocate();
  image->FillBuffer(0.0f);
  return image;
}

// Writes the samples (one, for three sizes) as one image under its staged
// name behind the header that ITK writes for them (streamedImages.h), and
// checks it.
template <typename TImage>
void writeSampleBySample(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                         const std::string &imageName, const outputs::ImageStaging &staging, const ImageGeometry &geometry,
                         const compression::GzipSettings &gzip, float *scratch, const SampleProgress &progress)
{
  const std::string &stagedName = staging.stagedName(imageName);
  const std::vector<std::uint64_t> wholeSizes(sizes.begin(), sizes.end());
  try
  {
    const std::string oneVoxelName = oneVoxelNameOf(stagedName);
    writeThroughITK(oneVoxelImageOf<TImage>(sizes.size() == 4 ? sizes[3] : 1, geometry).GetPointer(), oneVoxelName,
                    staging);
    // The time unit goes into the header that the samples are written
    // behind, before anything is compressed.
    if (sizes.size() == 4 && imageFormatOf(imageName.c_str()) == "Nifti")
      giveNiftiTimeUnits(oneVoxelName, imageName, geometry.fourthUnits);
    writeSamplesBehindHeader(samples, sizes, stagedName, gzip, scratch, progress);
  }
  catch (const std::system_error &error)
  {
    throwWriteFailure(stagedName, error.code().message(), staging);
  }
  catch (const itk::ExceptionObject &)
  {
    // What the target holds is what a failure reports: a writer that
    // wrote another name than the one it was given (x.nii.nii.gz) left
    // the target empty.
    checkWrittenImage(stagedName, wholeSizes, "", staging);
    throw;
  }
  checkWrittenImage(stagedName, wholeSizes, "", staging);
  staging.pointHeadersAtTargets(imageName);
}

// What the size and dump functions read under a name: one image file, or
// the numbered series that stands for it (for the 4D functions).
struct ImageInput
{
  std::string name;
  std::vector<std::string> series;  // empty for one file
  std::optional<ImageToRead> image; // the one file, its header read
};

ImageInput inputNamed(const char *fileName, bool seriesAllowed)
{
  ImageInput input{fileName, seriesAllowed ? numberedSeriesOf(fileName) : std::vector<std::string>(), {}};
  if (input.series.empty())
    input.image = headerOf(fileName);
  return input;
}

// With every file of a series checked, or only its first.
std::optional<SampleLayout> layoutOfInput(const ImageInput &input, bool checkEveryFile)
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
  std::cerr << "The image " << fileName << " of size " << imagechecks::printedSizes(fltSizes)
            << " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each "
               "axis, fewer than 1073741824 voxels per volume, fewer than 4294967296 values "
               "in all).\n";
  return false;
}

bool holdsAllItsVoxels(const ImageInput &input)
{
  return !input.series.empty() || imagechecks::holdsAllVoxels(input.image->io);
}

// The same, for a caller that reads the voxels next: a .nii.gz file that
// is read in one pass (inflatedNifti.h) is checked by inflating it into
// the block of its voxels, kept for the read; when that fails, it is
// measured as any other input, which says what it holds.
bool holdsAllItsVoxels(const ImageInput &input, const SampleLayout &layout, std::unique_ptr<float[]> &voxels)
{
  if (input.series.empty() && readsInflatedOnce(*input.image->io))
    voxels = inflatedVoxelsOf(*input.image, layout.voxelsPerVolume() * layout.samples);
  return voxels || holdsAllItsVoxels(input);
}

// The sizes that a size function appends: three, four, or as many as the
// data need (four for several samples or a numbered series).
enum class SizeCount
{
  Three,
  Four,
  AsNeeded
};

// The three sizes of the image's volume and, for 4D data, the number of
// samples, from the header alone; or, given a place for them, with the
// voxels where they are read in the same pass as the check of what the
// file holds.
std::uint32_t appendSizesOfImage(std::vector<std::uint32_t> &sizes, const char *fileName, SizeCount count,
                                 std::unique_ptr<float[]> *voxels = nullptr)
{
  std::cout << "Now we retrieve size information from " << fileName << std::endl;
  const ImageInput input = inputNamed(fileName, count != SizeCount::Three);
  if (!input.series.empty())
    std::cout << "itkFlt: numbered series of " << input.series.size()
              << (input.series.size() == 1 ? " file, " : " files, ") << input.series.front() << " to "
              << input.series.back() << std::endl;
  const std::optional<SampleLayout> layout = layoutOfInput(input, true);
  if (!layout)
    return 0;
  // An image of no sample at all (a fourth size of 0) has no first volume
  // either.
  const bool fourD =
    count == SizeCount::Four || (count == SizeCount::AsNeeded && (!input.series.empty() || layout->samples != 1));
  const std::vector<std::uint64_t> fltSizes = fltSizesOf(*layout, fourD);
  if (!fitsFltFile(fileName, fltSizes))
    return 0;
  if (!(voxels ? holdsAllItsVoxels(input, *layout, *voxels) : holdsAllItsVoxels(input)))
    return 0;
  std::cout << "image size" << imagechecks::printedSizes(fltSizes) << std::endl;
  for (unsigned i = 0; i < 3; ++i)
  {
    std::cout << "size: " << fltSizes[i] << std::endl;
    sizes.push_back(static_cast<std::uint32_t>(fltSizes[i]));
  }
  // The fourth size counts the samples and is no factor of the result.
  if (fourD)
  {
    sizes.push_back(static_cast<std::uint32_t>(layout->samples));
    std::cout << "itkFlt: size[3] = " << layout->samples << std::endl;
  }
  return static_cast<std::uint32_t>(layout->voxelsPerVolume());
}

// Reads all samples of the image into one block, sample j at j * voxels;
// the 3D functions read the first sample. An image that does not hold
// samples * voxels voxels is refused from its header, before its voxels
// are read: then nothing is read. Voxels read by the size pass
// (appendSizesOfImage) are taken as they are. `progress` is told of each
// file of a numbered series read.
VolumesInOneBlock readVoxelsOfImage(std::uint32_t voxels, std::uint32_t samples, const char *fileName, bool fourD,
                                    std::unique_ptr<float[]> readVoxels, const SampleProgress &progress = {})
{
  std::cout << "Memory allocated for the data buffer. " << std::endl;
  const ImageInput input = inputNamed(fileName, fourD);
  const SampleLayout layout = *layoutOfInput(input, false);
  const std::uint64_t expected = std::uint64_t{voxels} * samples;
  const std::uint64_t voxelsOfFirstSample = layout.samples > 0 ? layout.voxelsPerVolume() : 0;
  const std::uint64_t held = fourD ? layout.voxelsPerVolume() * layout.samples : voxelsOfFirstSample;
  if (held != expected)
  {
    std::cerr << "The sizes describe " << expected << " voxels, but the image " << fileName << " holds "
              << held << ".\n";
    return {};
  }
  if (!fitsFltFile(fileName, fltSizesOf(layout, true)) || (!readVoxels && !holdsAllItsVoxels(input)))
    return {};
  VolumesInOneBlock read;
  read.block = std::move(readVoxels);
  if (!read.block)
  {
    read.block.reset(new float[layout.voxelsPerVolume() * layout.samples]);
    if (input.series.empty())
      readSamples(*input.image, read.block.get());
    else if (!readSeries(fileName, input.series, layout, headerOf, read.block.get(), progress))
      return {};
  }
  for (std::uint32_t j = 0; j < samples; ++j)
    read.samples.push_back(read.block.get() + std::uint64_t{j} * voxels);
  return read;
}

// What the 3D dump function reads, with its report.
VolumesInOneBlock readAs3DData(const std::vector<std::uint32_t> &sizes, const char *fileName,
                               std::unique_ptr<float[]> readVoxels = nullptr)
{
  std::cout << "Now we read data from " << fileName << std::endl;
  if (sizes.size() != 3)
  {
    std::cerr << "Dimension = " << static_cast<std::int32_t>(sizes.size())
              << ". But only 3D data are accepted.\n";
    return {};
  }
  std::cout << "Note: the input ITK image is a 3D image, so the # of samples is always 1.\n";
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "nvolume = " << voxels << std::endl;
  return readVoxelsOfImage(voxels, 1, fileName, false, std::move(readVoxels));
}

// What the 4D dump function reads, with its report.
VolumesInOneBlock readAs4DData(const std::vector<std::uint32_t> &sizes, const char *fileName,
                               std::unique_ptr<float[]> readVoxels = nullptr, const SampleProgress &progress = {})
{
  std::cout << "Now we read data from " << fileName << std::endl;
  if (!acceptsEntryCount(sizes))
    return {};
  std::uint32_t samples = 1;
  if (sizes.size() == 4)
    samples = sizes[3];
  else
    std::cout << "Note: the input ITK image is a 4D image with 4th dim size = 1, so it will be "
              << " converted to a 3D flt file.\n";
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "nvolume = " << voxels << std::endl;
  std::cout << "nsamples = " << samples << std::endl;
  return readVoxelsOfImage(voxels, samples, fileName, true, std::move(readVoxels), progress);
}

// Appends the samples that were read, each in a buffer of its own made
// with array new, as the dump functions promise their callers, who free
// them one by one. A block that holds exactly one sample is that buffer.
void appendOwnBuffers(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                      VolumesInOneBlock read)
{
  if (read.samples.empty())
    return;
  const std::uint64_t voxels = std::uint64_t{sizes[0]} * sizes[1] * sizes[2];
  std::vector<std::unique_ptr<float[]>> buffers;
  if (read.samples.size() == 1 && read.samples[0] == read.block.get())
    buffers.push_back(std::move(read.block));
  else
    for (const float *sample : read.samples)
    {
      buffers.emplace_back(new float[voxels]);
      std::copy_n(sample, voxels, buffers.back().get());
    }
  volumes.reserve(volumes.size() + buffers.size());
  for (std::unique_ptr<float[]> &buffer : buffers)
    volumes.push_back(buffer.release());
}

// Runs the work of a public function. Its callers, as every ITK program,
// catch itk::ExceptionObject: a failure of another kind (of the staging of
// outputs, of the system, of memory) leaves as one, with its description.
template <typename Work>
auto withITKFailures(const Work &work) -> decltype(work())
{
  try
  {
    return work();
  }
  catch (const itk::ExceptionObject &)
  {
    throw;
  }
  catch (const std::bad_alloc &error)
  {
    throw itk::MemoryAllocationError(__FILE__, __LINE__, error.what(), ITK_LOCATION);
  }
  catch (const std::exception &error)
  {
    throw itk::ExceptionObject(__FILE__, __LINE__, error.what(), ITK_LOCATION);
  }
}
} // namespace

std::uint32_t getSizeFrom3DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::Three); });
}

std::uint32_t getSizeFrom4DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::Four); });
}

std::uint32_t getSizeFromITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::AsNeeded); });
}

void dump3DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName)
{
  withITKFailures([&] { appendOwnBuffers(volumes, sizes, readAs3DData(sizes, fileName)); });
}

void dump4DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName)
{
  withITKFailures([&] { appendOwnBuffers(volumes, sizes, readAs4DData(sizes, fileName)); });
}

VolumesInOneBlock readITKImageInOneBlock(const std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return sizes.size() == 4 ? readAs4DData(sizes, fileName) : readAs3DData(sizes, fileName);
}

bool readITKImageToFlt(std::vector<std::uint32_t> &sizes, VolumesInOneBlock &volumes, const char *fileName,
                       const std::function<void(const std::vector<std::uint32_t> &sizes)> &beforeVoxels,
                       const SampleProgress &progress)
{
  std::unique_ptr<float[]> readVoxels;
  withITKFailures([&] { appendSizesOfImage(sizes, fileName, SizeCount::AsNeeded, &readVoxels); });
  if (sizes.empty())
    return false;
  if (beforeVoxels)
    beforeVoxels(sizes);
  volumes = withITKFailures([&] {
    return sizes.size() == 4 ? readAs4DData(sizes, fileName, std::move(readVoxels), progress)
                             : readAs3DData(sizes, fileName, std::move(readVoxels));
  });
  return true;
}

namespace
{
// The volume list as a source of samples: each sample's array is used in
// place.
SampleSource samplesOfVolumeList(const std::vector<float *> &volumes)
{
  return [&volumes](std::uint32_t sample, float *) -> const float * { return volumes[sample]; };
}
} // namespace

void dumpFltTo3DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes, const char *outputName)
{
  withITKFailures([&] {
    if (acceptsEntryCount(sizes) && describesVolumeList(volumes, sizes, samplesOf(sizes)))
      writeSamplesAs3DImages(samplesOfVolumeList(volumes), sizes, outputName, ImageWriteOptions());
  });
}

void dumpFltTo4DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes, const char *outputName)
{
  withITKFailures([&] {
    if (acceptsEntryCount(sizes) && describesVolumeList(volumes, sizes, samplesOf(sizes)))
      writeSamplesAs4DImage(samplesOfVolumeList(volumes), sizes, outputName, ImageWriteOptions());
  });
}

void writeSamplesAs3DImages(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                            const char *outputName, const ImageWriteOptions &options)
{
  const std::uint32_t sampleCount = samplesOf(sizes);
  Image3D::SizeType size;
  for (unsigned k = 0; k < 3; ++k)
    size[k] = sizes[k];
  Image3D::RegionType region;
  region.SetSize(size);
  std::cout << " Set size of the target 3D itk-format file: " << outputName
            << " to be: " << region.GetSize() << std::endl;
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "And the volume would be: " << voxels << std::endl;

  if (sizes.size() == 4)
  {
    std::cout << "Note: the input image is a 4D image, however, this routine will write the "
                 "input data into \n";
    std::cout << sampleCount << " 3D ITK images with name " << outputName << "_xxx.\n";
  }

  const std::vector<std::string> names = imageNamesOf(outputName, sizes, false);
  const std::string format = imageFormatOf(outputName);
  std::optional<outputs::ImageStaging> ownStaging;
  outputs::ImageStaging &staging = options.staging ? *options.staging : ownStaging.emplace(names, formatNeedsNamedFiles(format));
  const unsigned threads = writersSideBySide(format) ? options.threads : 1;
  const std::vector<std::uint32_t> volumeSizes(sizes.begin(), sizes.begin() + 3);
  const bool compressedHere = isGzipName(outputName) && writtenSampleBySample(format, volumeSizes);
  // Each image is compressed on the threads that the writers leave idle:
  // all of them for a single image.
  const unsigned writers = std::min<std::uint32_t>(threads, std::max(sampleCount, 1u));
  const compression::GzipSettings gzip{options.gzipLevel, std::max(1u, options.threads / writers)};
  // One buffer per worker that will have a sample, made here rather than
  // in the workers: memory that a thread allocates comes from an arena of
  // its own, where the huge pages that the caller may have prepared for
  // these buffers are not.
  std::vector<std::unique_ptr<float[]>> scratch(std::max(threads, 1u));
  for (std::uint32_t worker = 0; worker < std::min<std::size_t>(scratch.size(), sampleCount); ++worker)
    scratch[worker].reset(new float[voxels]);
  const auto writeSample = [&](std::uint32_t j, unsigned worker) {
    if (compressedHere)
    {
      const SampleSource sample = [&](std::uint32_t, float *into) { return samples(j, into); };
      writeSampleBySample<Image3D>(sample, volumeSizes, names[j], staging, options.geometry, gzip,
                                   scratch[worker].get(), SampleProgress());
      return;
    }
    // The sample's values are in the image's own order, x fastest, so the
    // image uses them in place without taking them over: the writers only
    // read their input.
    auto image = Image3D::New();
    image->SetRegions(region);
    placeImage(image.GetPointer(), options.geometry);
    const float *values = samples(j, scratch[worker].get());
    image->GetPixelContainer()->SetImportPointer(const_cast<float *>(values), voxels, false);
    writeImage(image.GetPointer(), names[j], staging);
  };
  const auto reportSample = [&](std::uint32_t j, std::exception_ptr failure) {
    const std::string &fileName = names[j];
    std::cout << "Memory allocated for 3D itk-format file: " << fileName << std::endl;
    std::cout << "Writing flt data into 3D itk-format file: " << fileName << " ..." << std::endl;
    if (failure)
      std::rethrow_exception(failure);
    std::cout << "FLT data are successfully transferred" << std::endl;
    std::cout << "Please take a look at " << fileName << std::endl;
    if (options.progress)
      options.progress(j + 1, sampleCount);
  };
  // ITK makes some of its global settings on first use, without a lock:
  // made here, before the writers' threads, each is made once.
  itk::DataObject::GetGlobalReleaseDataFlag();
  itk::Object::GetGlobalWarningDisplay();
  forEachSampleInParallel(sampleCount, threads, writeSample, reportSample);
  staging.commit();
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

// ITK's reader gives the measurement frame as its vectors, the columns of
// the matrix, already turned into ITK's LPS space; a file without one
// measures in the space itself.
gradients::Matrix3 measurementFrameOf(const itk::MetaDataDictionary &dictionary)
{
  gradients::Matrix3 frame{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  std::vector<std::vector<double>> vectors;
  if (!itk::ExposeMetaData(dictionary, "NRRD_measurement frame", vectors))
    return frame;
  for (unsigned column = 0; column < 3 && column < vectors.size(); ++column)
    for (unsigned row = 0; row < 3 && row < vectors[column].size(); ++row)
      frame[row][column] = vectors[column][row];
  return frame;
}

gradients::Matrix3 directionOf(const itk::ImageIOBase &io)
{
  gradients::Matrix3 direction{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (unsigned axis = 0; axis < 3 && axis < io.GetNumberOfDimensions(); ++axis)
  {
    const std::vector<double> column = io.GetDirection(axis);
    for (unsigned row = 0; row < 3 && row < column.size(); ++row)
      direction[row][axis] = column[row];
  }
  return direction;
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

void writeSamplesAs4DImage(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                           const char *outputName, const ImageWriteOptions &options)
{
  const std::uint32_t sampleCount = samplesOf(sizes);
  Image4D::SizeType size;
  size[3] = 1;
  for (unsigned k = 0; k < sizes.size(); ++k)
    size[k] = sizes[k];
  if (sizes.size() == 3)
    std::cout << "Note: the input image is a 3D image, however, this routine will write the "
                 "input data into a 4D ITK image"
              << " with the 4th dimension set to 1\n";
  Image4D::RegionType region;
  region.SetSize(size);
  std::cout << " Set size of the target 4D itk-format file: " << outputName
            << " to be: " << region.GetSize() << std::endl;

  const std::string format = imageFormatOf(outputName);
  std::optional<outputs::ImageStaging> ownStaging;
  outputs::ImageStaging &staging = options.staging ? *options.staging
                                          : ownStaging.emplace(imageNamesOf(outputName, sizes, true),
                                                               formatNeedsNamedFiles(format));
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  const std::vector<std::uint32_t> wholeSizes{sizes[0], sizes[1], sizes[2], sampleCount};
  if (writtenSampleBySample(format, wholeSizes))
  {
    // One sample at a time: the memory of one sample, whatever the length
    // of the series.
    std::unique_ptr<float[]> scratch(new float[voxels]);
    std::cout << "Memory allocated for 4D itk-format file: " << outputName << std::endl;
    std::cout << "Writing flt data into 4D itk-format file: " << outputName << " ..." << std::endl;
    writeSampleBySample<Image4D>(samples, wholeSizes, outputName, staging, options.geometry,
                                 compression::GzipSettings{options.gzipLevel, options.threads}, scratch.get(),
                                 options.progress);
  }
  else
  {
    auto image = Image4D::New();
    image->SetRegions(region);
    placeImage(image.GetPointer(), options.geometry);
    image->Allocate();
    std::cout << "Memory allocated for 4D itk-format file: " << outputName << std::endl;
    std::cout << "Writing flt data into 4D itk-format file: " << outputName << " ..." << std::endl;
    // Sample j fills the j-th block of the buffer, fourth index j.
    float *block = image->GetBufferPointer();
    for (std::uint32_t j = 0; j < sampleCount; ++j, block += voxels)
    {
      const float *values = samples(j, block);
      if (values != block)
        std::copy_n(values, voxels, block);
      if (options.progress)
        options.progress(j + 1, sampleCount);
    }
    writeImage(image.GetPointer(), outputName, staging);
    if (format == "Nifti")
      giveNiftiTimeUnits(staging.stagedName(outputName), outputName, options.geometry.fourthUnits);
  }
  if (format == "Nrrd")
    giveSeriesNrrdHeader(staging.stagedName(outputName), outputName, options.geometry,
                         seriesDwiKeysOf(options.gradientTable, options.geometry));
  staging.commit();
  std::cout << "FLT data are successfully transferred" << std::endl;
  std::cout << "Please take a look at " << outputName << std::endl;
}

std::vector<std::string> imageNamesOf(const char *outputName, const std::vector<std::uint32_t> &sizes,
                                      bool oneImage)
{
  const std::uint32_t sampleCount = samplesOf(sizes);
  if (sampleCount == 0 && !oneImage)
    return {};
  if (oneImage || sampleCount == 1)
    return {outputName};
  const std::string name(outputName);
  const std::string::size_type numberPosition = filenames::sampleNumberPosition(name);
  std::vector<std::string> names;
  for (std::uint32_t j = 0; j < sampleCount; ++j)
    names.push_back(filenames::sampleName(name, numberPosition, j));
  return names;
}

std::string imageFormatOf(const char *fileName)
{
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(filenames::withLowerCaseSuffix(fileName), itk::IOFileModeEnum::WriteMode);
  if (!io)
    return "";
  const std::string ioClass = io->GetNameOfClass();
  const std::string suffix = "ImageIO";
  return filenames::hasSuffix(ioClass, suffix) ? ioClass.substr(0, ioClass.size() - suffix.size()) : ioClass;
}

bool formatNeedsNamedFiles(const std::string &format)
{
  // HDF5, and MINC, which is written through it, look for the real path
  // of the file they create, which a file reached through a link to a
  // file without a name does not have.
  return format == "HDF5" || format == "MINC";
}

bool formatHolds4DImages(const std::string &format)
{
  // The formats whose writers and readers carry a 4D image whole; the
  // others (VTK, MINC, MRC, TIFF, ...) refuse it or drop the fourth axis,
  // whatever their image IO class says it supports.
  static const char *const holders[] = {"Nifti", "Nrrd", "Meta", "Gipl", "HDF5", "Stimulate"};
  return std::find(std::begin(holders), std::end(holders), format) != std::end(holders);
}
