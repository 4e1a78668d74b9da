#ifndef IMAGESAMPLES_H
#define IMAGESAMPLES_H

#include "bridge/pixelComponents.h"
#include "imagechecks/watchedFiles.h"

#include "itkImageIOBase.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bridge
{

// How the voxels of an image file become the samples of an FLT data set,
// told from its header alone. The first three axes (x, y, z) are the axes
// of every volume; every value of a pixel (see pixelComponents.h) and every
// index along the fourth, fifth, ... axis makes a sample of its own, the
// values fastest: a 4D image of t volumes of pixels with c components
// gives c * t samples, component k of volume j being sample k + c * j.
struct SampleLayout
{
  std::array<std::uint64_t, 3> volume{1, 1, 1}; // x, y, z; 1 for an axis the image lacks
  std::uint64_t samples = 1;

  // 2^64 - 1 for a product beyond it, as for the samples below.
  std::uint64_t voxelsPerVolume() const;
};

// The layout of the image whose header the IO has read. A count beyond
// 2^64 (from a hostile header) comes out as 2^64 - 1, which no FLT file
// holds either.
SampleLayout sampleLayoutOf(const itk::ImageIOBase &io);

// An image file whose header the IO has read, and the files that its
// voxels come from, watched since before the header was read.
struct ImageToRead
{
  itk::ImageIOBase::Pointer io;
  imagechecks::WatchedFiles files;
};

// Reads the voxels of the image into `samples`, room for the layout's
// voxelsPerVolume() * samples floats: one sample after another, x fastest.
// Throws itk::ExceptionObject when one of its files changes before or
// while its voxels are read: the files are checked before every read of
// the IO, which opens them anew each time, and after the last. The image
// is read once, a slab of a few MiB at a time where the IO reads parts of
// a file, otherwise whole into the end of `samples` and converted in
// place; so it takes a few MiB beyond the floats, except where the IO
// itself holds a copy of the image (gzip-compressed NIfTI files, NIfTI
// vector images, NRRD files whose component axis is not the first) or the
// file's values take more bytes than floats (64-bit numbers, colour of 16
// bits per channel), which are read apart. The NIfTI and Analyze values
// that ITK's reader would change are read from the file without it
// (storedNiftiValues.h).
void readSamples(const ImageToRead &image, float *samples);

// Puts the interleaved values of consecutive pixels where their samples
// go. A pixel's place counts voxels within a volume, then volumes (every
// index beyond the third axis, in the order stored); value c of the
// pixels of a volume goes into sample c + values * groupOfVolume(volume).
void scatterValues(const float *interleaved, std::uint64_t firstPixel, std::uint64_t pixels, unsigned values,
                   std::uint64_t voxelsPerVolume, float *samples,
                   const std::function<std::uint64_t(std::uint64_t volume)> &groupOfVolume);

// Converts raw pixels as the image IO reads them into interleaved floats
// from the start of `values`, a chunk at a time through a copy, so that the
// raw data may lie at the end of the very memory that the floats fill: a
// float is never smaller than the raw bytes of its value, so the floats
// written never reach raw data not yet copied.
void convertPixelsInChunks(const itk::ImageIOBase &io, const PixelComponents &components, const char *raw,
                           std::uint64_t pixels, float *values);

} // namespace bridge

#endif
