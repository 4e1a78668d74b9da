#include "bridge/itkFltData.h"

#include "filenames/fileNames.h"
#include "bridge/fltDataReading.h"
#include "bridge/fltDataReports.h"
#include "imagechecks/imageFileChecks.h"
#include "iomodules/imageFormats.h"
#include "iomodules/imageIOModules.h"
#include "outputs/imageStaging.h"
#include "bridge/niftiTimeUnits.h"
#include "bridge/parallelSamples.h"
#include "bridge/seriesNrrdHeader.h"
#include "bridge/streamedImages.h"

#include "itkImage.h"
#include "itkImageFileWriter.h"
#include "itkMacro.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace bridge
{

// The write side of the bridge functions: the samples written through
// ITK's writers under staged names, checked, then committed.
namespace
{
using Image3D = itk::Image<float, 3>;
using Image4D = itk::Image<float, 4>;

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
    writeThroughITK(oneVoxelImageOf<TImage>(samplesOf(sizes), geometry).GetPointer(), oneVoxelName, staging);
    // The time unit goes into the header that the samples are written
    // behind, before anything is compressed.
    if (sizes.size() == 4 && iomodules::imageFormatOf(imageName.c_str()) == "Nifti")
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

// The staging of the caller's options, or one of the writer's own.
outputs::ImageStaging &stagingOf(const ImageWriteOptions &options, std::optional<outputs::ImageStaging> &ownStaging,
                        const std::vector<std::string> &names, const std::string &format)
{
  return options.staging ? *options.staging : ownStaging.emplace(names, iomodules::formatNeedsNamedFiles(format));
}
} // namespace

void writeSamplesAs3DImages(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                            const char *outputName, const ImageWriteOptions &options)
{
  const std::uint32_t sampleCount = samplesOf(sizes);
  Image3D::SizeType size;
  for (unsigned k = 0; k < 3; ++k)
    size[k] = sizes[k];
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  report3DWrite(outputName, std::vector<std::uint64_t>(size.begin(), size.end()), voxels, sampleCount,
                sizes.size() == 4);

  const std::vector<std::string> names = imageNamesOf(outputName, sizes, false);
  const std::string format = iomodules::imageFormatOf(outputName);
  std::optional<outputs::ImageStaging> ownStaging;
  outputs::ImageStaging &staging = stagingOf(options, ownStaging, names, format);
  const unsigned threads = iomodules::formatWritesSideBySide(format) ? options.threads : 1;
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
    image->SetRegions(Image3D::RegionType(size));
    placeImage(image.GetPointer(), options.geometry);
    const float *values = samples(j, scratch[worker].get());
    image->GetPixelContainer()->SetImportPointer(const_cast<float *>(values), voxels, false);
    writeImage(image.GetPointer(), names[j], staging);
  };
  const auto reportSample = [&](std::uint32_t j, std::exception_ptr failure) {
    report3DFileWritten(names[j], failure != nullptr);
    if (failure)
      std::rethrow_exception(failure);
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

void writeSamplesAs4DImage(const SampleSource &samples, const std::vector<std::uint32_t> &sizes,
                           const char *outputName, const ImageWriteOptions &options)
{
  const std::uint32_t sampleCount = samplesOf(sizes);
  Image4D::SizeType size;
  size[3] = 1;
  for (unsigned k = 0; k < sizes.size(); ++k)
    size[k] = sizes[k];
  report4DWrite(outputName, std::vector<std::uint64_t>(size.begin(), size.end()), sizes.size() == 3);

  const std::string format = iomodules::imageFormatOf(outputName);
  std::optional<outputs::ImageStaging> ownStaging;
  outputs::ImageStaging &staging = stagingOf(options, ownStaging, imageNamesOf(outputName, sizes, true), format);
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  const std::vector<std::uint32_t> wholeSizes{sizes[0], sizes[1], sizes[2], sampleCount};
  if (writtenSampleBySample(format, wholeSizes))
  {
    // One sample at a time: the memory of one sample, whatever the length
    // of the series.
    std::unique_ptr<float[]> scratch(new float[voxels]);
    report4DFileBegun(outputName);
    writeSampleBySample<Image4D>(samples, wholeSizes, outputName, staging, options.geometry,
                                 compression::GzipSettings{options.gzipLevel, options.threads}, scratch.get(),
                                 options.progress);
  }
  else
  {
    auto image = Image4D::New();
    image->SetRegions(Image4D::RegionType(size));
    placeImage(image.GetPointer(), options.geometry);
    image->Allocate();
    report4DFileBegun(outputName);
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
  reportTransferDone(outputName);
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

} // namespace bridge
