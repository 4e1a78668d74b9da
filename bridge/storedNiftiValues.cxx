#include "bridge/storedNiftiValues.h"

#include "imagechecks/niftiHeader.h"
#include "bridge/pixelComponents.h"
#include "bridge/storedSamples.h"

#include "itkMacro.h"
#include "itkNiftiImageIO.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <zlib.h>

namespace bridge
{

namespace
{
bool isFloatingPoint(itk::IOComponentEnum component)
{
  return component == itk::IOComponentEnum::FLOAT || component == itk::IOComponentEnum::DOUBLE;
}

// Whether ITK's reader would give other values than the file stores, or
// than its scale makes of them.
bool valuesNeedOwnRead(const itk::ImageIOBase &io, const StoredSamples &stored)
{
  if (isFloatingPoint(stored.component))
    return true;
  const std::optional<imagechecks::NiftiHeader> header =
    imagechecks::readNiftiHeader(imagechecks::niftiHeaderFileOf(io.GetFileName()));
  const bool scaled = header && !imagechecks::niftiValueScale(*header).isIdentity();
  return scaled && (!header->isNifti || io.GetNumberOfComponents() > 1);
}

// What StoredBytes reads.
bool readsEncoding(imagechecks::DataEncoding encoding)
{
  return encoding == imagechecks::DataEncoding::Raw || encoding == imagechecks::DataEncoding::GzipFile;
}

// The file's bytes from the position on, plain or gzip-compressed alike.
class StoredBytes
{
public:
  StoredBytes(const std::string &file, std::uint64_t position)
    : m_file(file)
    , m_in(gzopen(file.c_str(), "rb"))
  {
    if (!m_in)
      failToRead(file, "it cannot be opened");
    gzbuffer(m_in.get(), 1 << 18);
    if (gzseek64(m_in.get(), static_cast<z_off64_t>(position), SEEK_SET) != static_cast<z_off64_t>(position))
      failToRead(file, "its data begin beyond its end");
  }

  void read(char *bytes, std::uint64_t count)
  {
    if (gzread(m_in.get(), bytes, static_cast<unsigned>(count)) != static_cast<int>(count))
      failToRead(m_file, "its data end early");
  }

private:
  struct Closer
  {
    void operator()(gzFile in) const { gzclose(in); }
  };
  std::string m_file;
  std::unique_ptr<gzFile_s, Closer> m_in;
};

// Puts the floats of consecutive pixels where their samples go. A pixel's
// place counts along the stored axes: voxel, then volume, then the fifth
// axis; value k of a pixel in volume t at index c of the fifth axis is
// sample k + values * (c + (size of the fifth axis) * t).
void placeValues(const StoredSamples &read, const float *interleaved, std::uint64_t firstPixel, std::uint64_t pixels,
                 float *samples)
{
  scatterValues(interleaved, firstPixel, pixels, read.components.values, read.voxelsPerVolume, samples,
                [&read](std::uint64_t block) {
                  const std::uint64_t volume = block % read.volumes;
                  const std::uint64_t fifthIndex = block / read.volumes;
                  return fifthIndex + read.outerComponents * volume;
                });
}

void readAll(const StoredSamples &read, float *samples)
{
  const std::uint64_t pixels = read.pixels();
  const unsigned storedPerPixel = read.components.stored;
  const std::uint64_t bytesPerPixel = read.bytesPerPixel();
  // A few MiB at a time, however large the image.
  const std::uint64_t chunkPixels = std::min<std::uint64_t>(pixels, (std::uint64_t{1} << 18) / storedPerPixel + 1);
  std::unique_ptr<char[]> raw(new char[chunkPixels * bytesPerPixel]);
  std::unique_ptr<float[]> interleaved(new float[chunkPixels * read.components.values]);
  StoredBytes bytes(read.data.files[0], read.data.offset + read.data.skip);
  for (std::uint64_t done = 0; done < pixels;)
  {
    const std::uint64_t n = std::min(chunkPixels, pixels - done);
    bytes.read(raw.get(), n * bytesPerPixel);
    convertStoredPixels(read, raw.get(), n, interleaved.get());
    placeValues(read, interleaved.get(), done, n, samples);
    done += n;
  }
}
} // namespace

bool readStoredNiftiValues(const ImageToRead &image, float *samples)
{
  const std::optional<StoredSamples> read = storedNiftiSamplesOf(*image.io);
  if (!read || !readsEncoding(read->data.encoding) || !valuesNeedOwnRead(*image.io, *read))
    return false;
  image.files.refuseChanges();
  if (read->volumes > 0)
    readAll(*read, samples);
  image.files.refuseChanges();
  return true;
}

} // namespace bridge
