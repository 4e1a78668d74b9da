#include "bridge/imageSamples.h"

#include "filenames/fileNames.h"
#include "bridge/inPlaceTranspose.h"
#include "bridge/inflatedNrrd.h"
#include "bridge/pixelComponents.h"
#include "bridge/storedNiftiValues.h"

#include "itkNiftiImageIO.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace bridge
{

namespace
{
std::uint64_t saturatingProduct(std::uint64_t a, std::uint64_t b)
{
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Pixel components read at a time: a few MiB of raw data and of floats,
// however large the image.
const std::uint64_t slabElements = std::uint64_t{1} << 18;

struct ImageShape
{
  std::vector<std::uint64_t> sizes; // as the IO has them, x first
  PixelComponents components;
  std::uint64_t voxelsPerVolume; // of the first three axes
  std::uint64_t pixels;          // in all
};

ImageShape shapeOf(const itk::ImageIOBase &io)
{
  ImageShape shape{{}, pixelComponentsOf(io), 1, 1};
  for (unsigned k = 0; k < io.GetNumberOfDimensions(); ++k)
  {
    shape.sizes.push_back(io.GetDimensions(k));
    shape.pixels = saturatingProduct(shape.pixels, io.GetDimensions(k));
    if (k < 3)
      shape.voxelsPerVolume = shape.pixels;
  }
  return shape;
}

itk::ImageIORegion regionOf(const std::vector<std::uint64_t> &start, const std::vector<std::uint64_t> &size)
{
  itk::ImageIORegion region(static_cast<unsigned>(size.size()));
  for (unsigned k = 0; k < size.size(); ++k)
  {
    region.SetIndex(k, static_cast<itk::ImageIORegion::IndexValueType>(start[k]));
    region.SetSize(k, size[k]);
  }
  return region;
}

itk::ImageIORegion wholeRegionOf(const ImageShape &shape)
{
  return regionOf(std::vector<std::uint64_t>(shape.sizes.size(), 0), shape.sizes);
}

// A part of the image that is read in one go: its region, whose pixels
// follow one another in the image's order from firstPixel on.
struct Slab
{
  itk::ImageIORegion region;
  std::uint64_t firstPixel;
  std::uint64_t pixels;
};

// The image cut into slabs of at most slabElements components (at least
// one row each), in the image's order: whole along the first axes, a run
// of indices along the next, one index along the others.
std::vector<Slab> slabsOf(const ImageShape &shape)
{
  const std::vector<std::uint64_t> &sizes = shape.sizes;
  const unsigned dimensions = static_cast<unsigned>(sizes.size());
  // The slabs run along axis `along`; `wholePart` counts the components of
  // the first `along` axes.
  unsigned along = 1;
  std::uint64_t wholePart = shape.components.stored * sizes[0];
  while (along < dimensions && saturatingProduct(wholePart, sizes[along]) <= slabElements)
    wholePart *= sizes[along++];
  if (along == dimensions)
    return {{wholeRegionOf(shape), 0, shape.pixels}};

  const std::uint64_t run = std::max<std::uint64_t>(1, slabElements / wholePart);
  const std::uint64_t pixelsPerIndex = wholePart / shape.components.stored;
  std::vector<Slab> slabs;
  std::vector<std::uint64_t> start(dimensions, 0);
  std::vector<std::uint64_t> size(sizes.begin(), sizes.end());
  std::fill(size.begin() + along + 1, size.end(), 1);
  std::uint64_t firstPixel = 0;
  while (true)
  {
    size[along] = std::min(run, sizes[along] - start[along]);
    slabs.push_back({regionOf(start, size), firstPixel, pixelsPerIndex * size[along]});
    firstPixel += slabs.back().pixels;
    // The next slab: further along, or at the start of the next line of
    // the outer axes.
    start[along] += size[along];
    unsigned k = along;
    while (k < dimensions && start[k] == sizes[k])
    {
      start[k] = 0;
      if (++k < dimensions)
        ++start[k];
    }
    if (k == dimensions)
      return slabs;
  }
}

// Whether the IO reads each slab alone. ITK 5.2's NIfTI reader says it
// can, but reads a gzip file again from its start for every slab, and
// places the components of a slab of a vector image as if it were the
// whole image, beyond the slab's memory; such files are read whole.
bool readsSlabs(itk::ImageIOBase &io, const ImageShape &shape, const std::vector<Slab> &slabs)
{
  if (slabs.size() == 1)
    return true;
  if (dynamic_cast<itk::NiftiImageIO *>(&io) &&
      (filenames::hasSuffix(io.GetFileName(), ".gz") ||
       (shape.components.stored > 1 && io.GetPixelType() != itk::IOPixelEnum::COMPLEX)))
    return false;
  io.SetUseStreamedReading(true);
  return std::all_of(slabs.begin(), slabs.end(), [&io](const Slab &slab) {
    return io.GenerateStreamableReadRegionFromRequestedRegion(slab.region) == slab.region;
  });
}

void readSlabBySlab(itk::ImageIOBase &io, const ImageShape &shape, const std::vector<Slab> &slabs,
                    const imagechecks::WatchedFiles &files, float *samples)
{
  const PixelComponents &components = shape.components;
  std::uint64_t largest = 0;
  for (const Slab &slab : slabs)
    largest = std::max(largest, slab.pixels);
  std::unique_ptr<char[]> raw(new char[largest * components.stored * io.GetComponentSize()]);
  std::unique_ptr<float[]> interleaved(components.values > 1 ? new float[largest * components.values] : nullptr);
  for (const Slab &slab : slabs)
  {
    io.SetIORegion(slab.region);
    files.refuseChanges();
    io.Read(raw.get());
    // With one value per pixel, the pixels' order is the samples' order.
    if (components.values == 1)
    {
      convertPixels(io, components, raw.get(), slab.pixels, samples + slab.firstPixel);
      continue;
    }
    convertPixels(io, components, raw.get(), slab.pixels, interleaved.get());
    scatterValues(interleaved.get(), slab.firstPixel, slab.pixels, components.values, shape.voxelsPerVolume,
                  samples, [](std::uint64_t volume) { return volume; });
  }
}

// The whole image in one read. Where the raw data are no larger than the
// floats, they are read into the end of the floats' memory and converted
// in place; interleaved values are then turned into samples volume by
// volume.
void readWhole(itk::ImageIOBase &io, const ImageShape &shape, const imagechecks::WatchedFiles &files, float *samples)
{
  const PixelComponents &components = shape.components;
  const std::uint64_t rawBytes = shape.pixels * components.stored * io.GetComponentSize();
  const std::uint64_t floatBytes = shape.pixels * components.values * sizeof(float);
  std::unique_ptr<char[]> ownRaw(rawBytes > floatBytes ? new char[rawBytes] : nullptr);
  char *raw = ownRaw ? ownRaw.get() : reinterpret_cast<char *>(samples) + (floatBytes - rawBytes);
  io.SetIORegion(wholeRegionOf(shape));
  files.refuseChanges();
  io.Read(raw);
  const bool alreadyInPlace = raw == reinterpret_cast<char *>(samples) &&
                              io.GetComponentType() == itk::IOComponentEnum::FLOAT &&
                              components.colourComponents == 0;
  if (!alreadyInPlace)
    convertPixelsInChunks(io, components, raw, shape.pixels, samples);
  if (components.values == 1)
    return;
  const std::uint64_t volumes = shape.pixels / shape.voxelsPerVolume;
  for (std::uint64_t j = 0; j < volumes; ++j)
    transposeInPlace(samples + j * shape.voxelsPerVolume * components.values, shape.voxelsPerVolume,
                     components.values);
}
} // namespace

void convertPixelsInChunks(const itk::ImageIOBase &io, const PixelComponents &components, const char *raw,
                           std::uint64_t pixels, float *values)
{
  const std::uint64_t rawPixelBytes = components.stored * io.GetComponentSize();
  const std::uint64_t chunkPixels = std::max<std::uint64_t>(1, slabElements / components.stored);
  std::unique_ptr<char[]> chunk(new char[std::min(chunkPixels, pixels) * rawPixelBytes]);
  for (std::uint64_t done = 0; done < pixels;)
  {
    const std::uint64_t n = std::min(chunkPixels, pixels - done);
    std::memcpy(chunk.get(), raw + done * rawPixelBytes, n * rawPixelBytes);
    convertPixels(io, components, chunk.get(), n, values + done * components.values);
    done += n;
  }
}

std::uint64_t SampleLayout::voxelsPerVolume() const
{
  return saturatingProduct(saturatingProduct(volume[0], volume[1]), volume[2]);
}

SampleLayout sampleLayoutOf(const itk::ImageIOBase &io)
{
  SampleLayout layout;
  layout.samples = pixelComponentsOf(io).values;
  for (unsigned k = 0; k < io.GetNumberOfDimensions(); ++k)
  {
    if (k < 3)
      layout.volume[k] = io.GetDimensions(k);
    else
      layout.samples = saturatingProduct(layout.samples, io.GetDimensions(k));
  }
  return layout;
}

void scatterValues(const float *interleaved, std::uint64_t firstPixel, std::uint64_t pixels, unsigned values,
                   std::uint64_t voxelsPerVolume, float *samples,
                   const std::function<std::uint64_t(std::uint64_t volume)> &groupOfVolume)
{
  while (pixels > 0)
  {
    const std::uint64_t volume = firstPixel / voxelsPerVolume;
    const std::uint64_t voxel = firstPixel % voxelsPerVolume;
    const std::uint64_t run = std::min(pixels, voxelsPerVolume - voxel);
    const std::uint64_t group = groupOfVolume(volume);
    for (unsigned c = 0; c < values; ++c)
    {
      float *target = samples + (group * values + c) * voxelsPerVolume + voxel;
      for (std::uint64_t i = 0; i < run; ++i)
        target[i] = interleaved[i * values + c];
    }
    interleaved += run * values;
    firstPixel += run;
    pixels -= run;
  }
}

void readSamples(const ImageToRead &image, float *samples)
{
  std::optional<InflatedNrrd> inflated;
  if (InflatedNrrd::isNeededFor(*image.io))
    inflated.emplace(*image.io);
  itk::ImageIOBase &io = inflated ? inflated->io() : *image.io;
  const ImageShape shape = shapeOf(io);
  if (shape.pixels == 0 || readStoredNiftiValues(image, samples))
    return;
  const std::vector<Slab> slabs = slabsOf(shape);
  if (readsSlabs(io, shape, slabs))
    readSlabBySlab(io, shape, slabs, image.files, samples);
  else
    readWhole(io, shape, image.files, samples);
  image.files.refuseChanges();
}

} // namespace bridge
