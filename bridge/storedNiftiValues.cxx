#include "bridge/storedNiftiValues.h"

#include "imagechecks/niftiHeader.h"
#include "bridge/pixelComponents.h"
#include "imagechecks/storedData.h"

#include "itkMacro.h"
#include "itkNiftiImageIO.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <zlib.h>

namespace bridge
{

namespace
{
// What the file stores for each voxel: values of one component type, one
// per voxel or (complex, colour) several side by side.
struct StoredVoxel
{
  itk::IOComponentEnum component;
  unsigned bytesPerValue;
  unsigned valuesPerVoxel;
  bool colour;
};

// The datatypes read here; long doubles, which have no component type of
// ITK's, stay with ITK's reader.
std::optional<StoredVoxel> storedVoxelOf(std::int16_t datatype)
{
  using C = itk::IOComponentEnum;
  switch (datatype)
  {
    case 2:
      return StoredVoxel{C::UCHAR, 1, 1, false};
    case 256:
      return StoredVoxel{C::CHAR, 1, 1, false};
    case 4:
      return StoredVoxel{C::SHORT, 2, 1, false};
    case 512:
      return StoredVoxel{C::USHORT, 2, 1, false};
    case 8:
      return StoredVoxel{C::INT, 4, 1, false};
    case 768:
      return StoredVoxel{C::UINT, 4, 1, false};
    case 1024:
      return StoredVoxel{C::LONGLONG, 8, 1, false};
    case 1280:
      return StoredVoxel{C::ULONGLONG, 8, 1, false};
    case 16:
      return StoredVoxel{C::FLOAT, 4, 1, false};
    case 64:
      return StoredVoxel{C::DOUBLE, 8, 1, false};
    case 32:
      return StoredVoxel{C::FLOAT, 4, 2, false};
    case 1792:
      return StoredVoxel{C::DOUBLE, 8, 2, false};
    case 128:
      return StoredVoxel{C::UCHAR, 1, 3, true};
    case 2304:
      return StoredVoxel{C::UCHAR, 1, 4, true};
    default:
      return std::nullopt;
  }
}

bool isFloatingPoint(itk::IOComponentEnum component)
{
  return component == itk::IOComponentEnum::FLOAT || component == itk::IOComponentEnum::DOUBLE;
}

// A file read here, and how its stored values become samples. The values
// lie as the header's axes run: x fastest, then y, z, t and the fifth
// axis, whose indices (a vector's components) are the pixel's components
// for ITK, each voxel's values side by side.
struct OwnRead
{
  StoredVoxel voxel;
  imagechecks::ValueScale scale; // the identity for colour
  PixelComponents components; // of one stored voxel
  std::uint64_t voxelsPerVolume;
  std::uint64_t volumes;      // along the axes beyond the third, the fifth left out
  std::uint64_t fifthAxis;    // the size of the fifth axis
  std::string file;           // that holds the values
  std::uint64_t position;     // of the first value, in the file's inflated bytes
  bool otherByteOrder;
};

std::uint64_t pixelsOf(const itk::ImageIOBase &io, unsigned axes)
{
  std::uint64_t pixels = 1;
  for (unsigned k = 0; k < io.GetNumberOfDimensions() && k < axes; ++k)
    pixels *= io.GetDimensions(k);
  return pixels;
}

// Whether ITK's reader would give other values than the file stores, or
// than its scale makes of them.
bool valuesNeedOwnRead(const imagechecks::NiftiHeader &header, const StoredVoxel &voxel, unsigned components)
{
  if (isFloatingPoint(voxel.component))
    return true;
  const bool scaled = !imagechecks::niftiValueScale(header).isIdentity();
  return scaled && (!header.isNifti || components > 1);
}

std::optional<OwnRead> ownReadOf(itk::ImageIOBase &io)
{
  if (!dynamic_cast<itk::NiftiImageIO *>(&io))
    return std::nullopt;
  const std::optional<imagechecks::NiftiHeader> header = imagechecks::readNiftiHeader(imagechecks::niftiHeaderFileOf(io.GetFileName()));
  if (!header)
    return std::nullopt;
  const std::optional<StoredVoxel> voxel = storedVoxelOf(header->datatype);
  if (!voxel || !valuesNeedOwnRead(*header, *voxel, io.GetNumberOfComponents()))
    return std::nullopt;
  // The components that ITK makes of each pixel: the voxel's own values, or
  // the indices along the fifth axis, never both; axes beyond the fifth
  // are ITK's alone to make sense of.
  const auto axes = std::clamp<std::int16_t>(header->dim[0], 0, 7);
  const auto sizeOfAxis = [&](int k) -> std::uint64_t { return k <= axes && header->dim[k] > 1 ? header->dim[k] : 1; };
  const std::uint64_t fifthAxis = sizeOfAxis(5);
  if (sizeOfAxis(6) > 1 || sizeOfAxis(7) > 1 || (voxel->valuesPerVoxel > 1 && fifthAxis > 1) ||
      io.GetNumberOfComponents() != std::max<std::uint64_t>(voxel->valuesPerVoxel, fifthAxis))
    return std::nullopt;
  const std::optional<imagechecks::StoredData> stored = imagechecks::storedDataOf(io);
  if (!stored || stored->files.size() != 1 ||
      (stored->encoding != imagechecks::DataEncoding::Raw && stored->encoding != imagechecks::DataEncoding::GzipFile))
    return std::nullopt;
  const std::uint64_t voxelsPerVolume = pixelsOf(io, 3);
  const std::uint64_t pixels = pixelsOf(io, 7) * fifthAxis;
  std::uint64_t position = stored->offset + stored->skip;
  // A negative offset puts the voxels at the end of the .img file, as the
  // NIfTI library reads them.
  if (header->voxOffset < 0)
  {
    std::error_code error;
    const std::uint64_t bytes = pixels * voxel->valuesPerVoxel * voxel->bytesPerValue;
    const std::uint64_t fileBytes = std::filesystem::file_size(stored->files[0], error);
    if (stored->encoding != imagechecks::DataEncoding::Raw || error || fileBytes < bytes)
      return std::nullopt;
    position = fileBytes - bytes;
  }
  const unsigned values = voxel->colour ? 1 : voxel->valuesPerVoxel;
  return OwnRead{*voxel,
                 voxel->colour ? imagechecks::ValueScale() : imagechecks::niftiValueScale(*header),
                 PixelComponents{voxel->valuesPerVoxel, values, voxel->colour ? 3u : 0u},
                 voxelsPerVolume,
                 voxelsPerVolume == 0 ? 0 : pixelsOf(io, 7) / voxelsPerVolume,
                 fifthAxis,
                 stored->files[0],
                 position,
                 header->otherByteOrder};
}

[[noreturn]] void failToRead(const std::string &file, const std::string &reason)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "Could not read the image file " + file + ": " + reason,
                             ITK_LOCATION);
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

void reverseEachValue(char *bytes, std::uint64_t values, unsigned bytesPerValue)
{
  if (bytesPerValue == 1)
    return;
  for (std::uint64_t i = 0; i < values; ++i)
    std::reverse(bytes + i * bytesPerValue, bytes + (i + 1) * bytesPerValue);
}

// In double precision, as ITK's reader scales the values of one: the
// stored value as a float, times the slope, plus the intercept.
void applyScale(float *values, std::uint64_t count, const imagechecks::ValueScale &scale)
{
  for (std::uint64_t i = 0; i < count; ++i)
    values[i] = static_cast<float>(values[i] * scale.slope + scale.intercept);
}

// Puts the floats of consecutive pixels where their samples go. A pixel's
// place counts along the stored axes: voxel, then volume, then the fifth
// axis; value k of a pixel in volume t at index c of the fifth axis is
// sample k + values * (c + fifthAxis * t).
void placeValues(const OwnRead &read, const float *interleaved, std::uint64_t firstPixel, std::uint64_t pixels,
                 float *samples)
{
  scatterValues(interleaved, firstPixel, pixels, read.components.values, read.voxelsPerVolume, samples,
                [&read](std::uint64_t block) {
                  const std::uint64_t volume = block % read.volumes;
                  const std::uint64_t fifthIndex = block / read.volumes;
                  return fifthIndex + read.fifthAxis * volume;
                });
}

void readAll(const OwnRead &read, float *samples)
{
  const std::uint64_t pixels = read.voxelsPerVolume * read.volumes * read.fifthAxis;
  const unsigned storedPerPixel = read.voxel.valuesPerVoxel;
  const std::uint64_t bytesPerPixel = std::uint64_t{storedPerPixel} * read.voxel.bytesPerValue;
  // A few MiB at a time, however large the image.
  const std::uint64_t chunkPixels = std::min<std::uint64_t>(pixels, (std::uint64_t{1} << 18) / storedPerPixel + 1);
  std::unique_ptr<char[]> raw(new char[chunkPixels * bytesPerPixel]);
  std::unique_ptr<float[]> interleaved(new float[chunkPixels * read.components.values]);
  StoredBytes bytes(read.file, read.position);
  for (std::uint64_t done = 0; done < pixels;)
  {
    const std::uint64_t n = std::min(chunkPixels, pixels - done);
    bytes.read(raw.get(), n * bytesPerPixel);
    if (read.otherByteOrder)
      reverseEachValue(raw.get(), n * storedPerPixel, read.voxel.bytesPerValue);
    convertPixels(read.voxel.component, read.file, read.components, raw.get(), n, interleaved.get());
    if (!read.scale.isIdentity())
      applyScale(interleaved.get(), n * read.components.values, read.scale);
    placeValues(read, interleaved.get(), done, n, samples);
    done += n;
  }
}
} // namespace

bool readStoredNiftiValues(const ImageToRead &image, float *samples)
{
  const std::optional<OwnRead> read = ownReadOf(*image.io);
  if (!read)
    return false;
  image.files.refuseChanges();
  if (read->volumes > 0)
    readAll(*read, samples);
  image.files.refuseChanges();
  return true;
}

} // namespace bridge
