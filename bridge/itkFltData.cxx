#include "bridge/itkFltData.h"

#include "bridge/fltDataReading.h"
#include "bridge/fltDataReports.h"
#include "bridge/importStreams.h"

#include "itkMacro.h"

#include <algorithm>
#include <memory>
#include <string>

// The public functions of the bridge: what they refuse, and the failures
// that leave them as itk::ExceptionObject. The reading, the writing and
// what they print are units of their own (fltDataReading.h,
// fltDataWriting.cxx, fltDataReports.h).
namespace bridge
{
namespace
{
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
    refuseVolumeBeyond32Bits(sizes);
    return false;
  }
  if (volumes.size() < samples)
  {
    refuseShortVolumeList(volumes.size(), samples);
    return false;
  }
  return true;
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

// The volume list as a source of samples: each sample's array is used in
// place.
SampleSource samplesOfVolumeList(const std::vector<float *> &volumes)
{
  return [&volumes](std::uint32_t sample, float *) -> const float * { return volumes[sample]; };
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

std::uint32_t getSizeFromITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::AsNeeded); });
}

VolumesInOneBlock readITKImageInOneBlock(const std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return sizes.size() == 4 ? readAs4DData(sizes, fileName) : readAs3DData(sizes, fileName);
}

bool readITKImageToFlt(std::vector<std::uint32_t> &sizes, VolumesInOneBlock &volumes, const char *fileName,
                       const std::function<void(const std::vector<std::uint32_t> &sizes)> &beforeVoxels,
                       const SampleProgress &progress, std::unique_ptr<SampleStream> *stream,
                       const std::function<void()> &beforeWholeRead)
{
  SizedImage sized;
  sized.streamed = stream != nullptr;
  withITKFailures([&] { appendSizesOfImage(sizes, fileName, SizeCount::AsNeeded, &sized); });
  if (sizes.empty())
    return false;
  if (beforeVoxels)
    beforeVoxels(sizes);
  const VoxelTaker streamInstead = [&](SizedImage &input) {
    if (stream && (*stream = sampleStreamOf(input)))
      return true;
    if (beforeWholeRead)
      beforeWholeRead();
    return false;
  };
  volumes = withITKFailures([&] {
    return sizes.size() == 4 ? readAs4DData(sizes, fileName, &sized, progress, streamInstead)
                             : readAs3DData(sizes, fileName, &sized, streamInstead);
  });
  return true;
}
} // namespace bridge

// The six bridge functions keep the global names that their callers use;
// they are the bridge's own functions above, with its failures as ITK's.
using namespace bridge;

std::uint32_t getSizeFrom3DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::Three); });
}

std::uint32_t getSizeFrom4DITKImage(std::vector<std::uint32_t> &sizes, const char *fileName)
{
  return withITKFailures([&] { return appendSizesOfImage(sizes, fileName, SizeCount::Four); });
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
