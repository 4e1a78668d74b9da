#include "itkFltData.h"

#include "fileNames.h"
#include "filesUnsafeToRead.h"
#include "fltLimits.h"
#include "imageFileChecks.h"
#include "imageGeometry.h"
#include "imageIOModules.h"
#include "imageStaging.h"
#include "parallelSamples.h"

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageIOFactory.h"
#include "itkMacro.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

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

// A reader that has read the image's header. The header alone tells
// whether the image fits the caller's expectations, before its voxels are
// read.
template <typename TImage>
typename itk::ImageFileReader<TImage>::Pointer readerOfHeader(const char *fileName)
{
  refuseFilesUnsafeToRead(fileName);
  auto reader = itk::ImageFileReader<TImage>::New();
  reader->SetFileName(fileName);
  reader->SetImageIO(createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode));
  reader->UpdateOutputInformation();
  return reader;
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
      return std::string(": ") + std::strerror(error);
    default:
      return "";
  }
}

// Writes the image under its staged name and makes sure that it was
// written whole: ITK's NIfTI, Analyze, MetaImage and GIPL writers report a
// file that they could not fill (a full disk) on their own channel and
// return as if all went well. Messages name the target, not the staged
// file.
template <typename TImage>
void writeImage(const TImage *image, const std::string &imageName, const ImageStaging &staging)
{
  const std::string &stagedName = staging.stagedName(imageName);
  int writeError = 0;
  try
  {
    loadImageIOFor(stagedName, itk::IOFileModeEnum::WriteMode);
    auto writer = itk::ImageFileWriter<TImage>::New();
    writer->SetFileName(stagedName);
    writer->SetInput(image);
    errno = 0;
    try
    {
      writer->Update();
    }
    catch (itk::ExceptionObject &)
    {
      writeError = errno;
      throw;
    }
    writeError = errno;
    const std::string incomplete = incompleteFileOf(stagedName);
    if (!incomplete.empty())
      throw itk::ExceptionObject(__FILE__, __LINE__, "Could not write the image file " + incomplete,
                                 ITK_LOCATION);
    staging.pointHeadersAtTargets(imageName);
  }
  catch (itk::ExceptionObject &error)
  {
    error.SetDescription(staging.withTargetNames(error.GetDescription()) + reasonOfFailedWrite(writeError));
    throw;
  }
}

template <typename TImage>
std::uint32_t appendSizesOfImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  constexpr unsigned dimension = TImage::ImageDimension;
  std::cout << "Now we retrieve size information from " << fileName << std::endl;
  auto reader = readerOfHeader<TImage>(fileName);
  const auto declared = reader->GetOutput()->GetLargestPossibleRegion().GetSize();
  if (!isWithinFltLimits(declared, dimension))
  {
    std::cerr << "The image " << fileName << " of size " << declared
              << " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each "
                 "axis, fewer than 1073741824 voxels per volume, fewer than 4294967296 values "
                 "in all).\n";
    return 0;
  }
  if (!holdsAllVoxels(reader->GetImageIO()))
    return 0;
  reader->Update();
  const auto size = reader->GetOutput()->GetBufferedRegion().GetSize();
  std::cout << "image size" << size << std::endl;
  std::uint32_t voxels = 1;
  for (unsigned i = 0; i < 3; ++i)
  {
    std::cout << "size: " << size[i] << std::endl;
    sizes.push_back(static_cast<std::uint32_t>(size[i]));
    voxels *= static_cast<std::uint32_t>(size[i]);
  }
  // The fourth size counts the samples and is no factor of the result.
  if (dimension == 4)
  {
    sizes.push_back(static_cast<std::uint32_t>(size[3]));
    std::cout << "itkFlt: size[3] = " << size[3] << std::endl;
  }
  return voxels;
}

// Hands the image's voxels to the volume list, one buffer per sample, in
// the order of the image's buffer, x fastest. A single sample takes over
// the buffer that ITK read the image into, which ITK allocated with array
// new like every buffer of the list; several samples are copied out of it.
template <typename TImage>
void appendSamplesOf(TImage *image, std::vector<float *> &volumes, std::uint32_t voxels,
                     std::uint32_t samples)
{
  auto *pixels = image->GetPixelContainer();
  volumes.reserve(volumes.size() + samples);
  if (samples == 1 && pixels->GetContainerManageMemory())
  {
    pixels->SetContainerManageMemory(false);
    volumes.push_back(pixels->GetImportPointer());
    return;
  }
  const float *source = image->GetBufferPointer();
  for (std::uint32_t j = 0; j < samples; ++j)
  {
    std::unique_ptr<float[]> buffer(new float[voxels]);
    std::copy_n(source + std::uint64_t{j} * voxels, voxels, buffer.get());
    volumes.push_back(buffer.release());
  }
}

// Appends the image's voxels as 'samples' buffers of 'voxels' floats. An
// image that does not hold samples * voxels voxels is refused from its
// header, before its voxels are read, and the list stays as it was.
template <typename TImage>
void appendVoxelsOfImage(std::vector<float *> &volumes, std::uint32_t voxels,
                         std::uint32_t samples, const char *fileName)
{
  std::cout << "Memory allocated for the data buffer. " << std::endl;
  auto reader = readerOfHeader<TImage>(fileName);
  const std::uint64_t expected = std::uint64_t{voxels} * samples;
  const std::uint64_t held = reader->GetOutput()->GetLargestPossibleRegion().GetNumberOfPixels();
  if (held != expected)
  {
    std::cerr << "The sizes describe " << expected << " voxels, but the image " << fileName
              << " holds " << held << ".\n";
    return;
  }
  if (!holdsAllVoxels(reader->GetImageIO()))
    return;
  reader->Update();
  appendSamplesOf(reader->GetOutput(), volumes, voxels, samples);
}
} // namespace

std::uint32_t getSizeFrom3DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return appendSizesOfImage<Image3D>(sizes, fileName);
}

std::uint32_t getSizeFrom4DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return appendSizesOfImage<Image4D>(sizes, fileName);
}

void dump3DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName)
{
  std::cout << "Now we read data from " << fileName << std::endl;
  if (sizes.size() != 3)
  {
    std::cerr << "Dimension = " << static_cast<std::int32_t>(sizes.size())
              << ". But only 3D data are accepted.\n";
    return;
  }
  std::cout << "Note: the input ITK image is a 3D image, so the # of samples is always 1.\n";
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "nvolume = " << voxels << std::endl;
  appendVoxelsOfImage<Image3D>(volumes, voxels, 1, fileName);
}

void dump4DITKImageToFlt(std::vector<float *> &volumes, const std::vector<std::uint32_t> &sizes,
                         const char *fileName)
{
  std::cout << "Now we read data from " << fileName << std::endl;
  if (!acceptsEntryCount(sizes))
    return;
  std::uint32_t samples = 1;
  if (sizes.size() == 4)
    samples = sizes[3];
  else
    std::cout << "Note: the input ITK image is a 4D image with 4th dim size = 1, so it will be "
              << " converted to a 3D flt file.\n";
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "nvolume = " << voxels << std::endl;
  std::cout << "nsamples = " << samples << std::endl;
  appendVoxelsOfImage<Image4D>(volumes, voxels, samples, fileName);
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
  if (!acceptsEntryCount(sizes) || !describesVolumeList(volumes, sizes, samplesOf(sizes)))
    return;
  writeSamplesAs3DImages(samplesOfVolumeList(volumes), sizes, outputName, ImageWriteOptions());
}

void dumpFltTo4DITKImage(const std::vector<float *> &volumes,
                         const std::vector<std::uint32_t> &sizes, const char *outputName)
{
  if (!acceptsEntryCount(sizes) || !describesVolumeList(volumes, sizes, samplesOf(sizes)))
    return;
  writeSamplesAs4DImage(samplesOfVolumeList(volumes), sizes, outputName, ImageWriteOptions());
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
  std::optional<ImageStaging> ownStaging;
  ImageStaging &staging = options.staging ? *options.staging : ownStaging.emplace(names);
  const unsigned threads = writersSideBySide(imageFormatOf(outputName)) ? options.threads : 1;
  std::vector<std::unique_ptr<float[]>> scratch(std::max(threads, 1u));
  const auto writeSample = [&](std::uint32_t j, unsigned worker) {
    if (!scratch[worker])
      scratch[worker].reset(new float[voxels]);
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
  };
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
  if (sizes.size() == 3)
    std::cout << "Note: the input image is a 3D image, however, this routine will write the "
                 "input data into a 4D ITK image"
              << " with the 4th dimension set to 1\n";
  Image4D::RegionType region;
  region.SetSize(size);
  std::cout << " Set size of the target 4D itk-format file: " << outputName
            << " to be: " << region.GetSize() << std::endl;

  std::optional<ImageStaging> ownStaging;
  ImageStaging &staging =
    options.staging ? *options.staging : ownStaging.emplace(imageNamesOf(outputName, sizes, true));
  auto image = Image4D::New();
  image->SetRegions(region);
  placeImage(image.GetPointer(), options.geometry);
  image->Allocate();
  std::cout << "Memory allocated for 4D itk-format file: " << outputName << std::endl;
  const std::uint32_t voxels = sizes[0] * sizes[1] * sizes[2];
  std::cout << "Writing flt data into 4D itk-format file: " << outputName << " ..." << std::endl;
  // Sample j fills the j-th block of the buffer, fourth index j.
  float *block = image->GetBufferPointer();
  for (std::uint32_t j = 0; j < sampleCount; ++j, block += voxels)
  {
    const float *values = samples(j, block);
    if (values != block)
      std::copy_n(values, voxels, block);
  }
  writeImage(image.GetPointer(), outputName, staging);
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
  const std::string::size_type numberPosition = sampleNumberPosition(name);
  std::vector<std::string> names;
  for (std::uint32_t j = 0; j < sampleCount; ++j)
    names.push_back(sampleName(name, numberPosition, j));
  return names;
}

std::string imageFormatOf(const char *fileName)
{
  itk::ImageIOBase::Pointer io = createImageIOFor(fileName, itk::IOFileModeEnum::WriteMode);
  if (!io)
    return "";
  const std::string ioClass = io->GetNameOfClass();
  const std::string suffix = "ImageIO";
  return hasSuffix(ioClass, suffix) ? ioClass.substr(0, ioClass.size() - suffix.size()) : ioClass;
}

bool formatHolds4DImages(const std::string &format)
{
  // The formats whose writers and readers carry a 4D image whole; the
  // others (VTK, MINC, MRC, TIFF, ...) refuse it or drop the fourth axis,
  // whatever their image IO class says it supports.
  static const char *const holders[] = {"Nifti", "Nrrd", "Meta", "Gipl", "HDF5", "Stimulate"};
  return std::find(std::begin(holders), std::end(holders), format) != std::end(holders);
}
