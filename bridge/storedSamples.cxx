#include "bridge/storedSamples.h"

#include "fltfile/myendian.h"
#include "imagechecks/nrrdHeader.h"

#include "itkMacro.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "itkNrrdImageIO.h"

#include <algorithm>
#include <filesystem>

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

// The NIfTI datatypes read without ITK's reader; long doubles, which have
// no component type of ITK's, stay with it.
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

std::uint64_t pixelsOf(const itk::ImageIOBase &io, unsigned axes)
{
  std::uint64_t pixels = 1;
  for (unsigned k = 0; k < io.GetNumberOfDimensions() && k < axes; ++k)
    pixels *= io.GetDimensions(k);
  return pixels;
}

// The data of the image when one file holds them; whether their encoding
// can be read as it comes is the byte source's to tell (sampleStream.h).
std::optional<imagechecks::StoredData> dataInOneFile(itk::ImageIOBase &io)
{
  std::optional<imagechecks::StoredData> stored = imagechecks::storedDataOf(io);
  if (!stored || stored->files.size() != 1)
    return std::nullopt;
  return stored;
}

bool isMachineBigEndian()
{
  return isThisMachineLittleEndian() == 0;
}

// The layout of an image whose every pixel is stored as ITK's reader hands
// it over, its axes as ITK has them.
StoredSamples storedAsItHandsThem(const itk::ImageIOBase &io, const imagechecks::StoredData &data, bool bigEndian)
{
  const std::uint64_t voxelsPerVolume = pixelsOf(io, 3);
  return StoredSamples{io.GetComponentType(),
                       static_cast<unsigned>(io.GetComponentSize()),
                       pixelComponentsOf(io),
                       imagechecks::ValueScale(),
                       bigEndian != isMachineBigEndian() && io.GetComponentSize() > 1,
                       voxelsPerVolume,
                       voxelsPerVolume == 0 ? 0 : pixelsOf(io, 64) / voxelsPerVolume,
                       1,
                       data};
}

// The axis that ITK's NRRD reader makes the components of each pixel, as
// teem tells it: the one whose kind is no kind of a domain.
std::optional<std::size_t> componentAxisOf(const imagechecks::NrrdHeader &header)
{
  for (std::size_t k = 0; k < header.kinds.size(); ++k)
  {
    const std::string &kind = header.kinds[k];
    if (kind != "domain" && kind != "space" && kind != "time" && kind != "???" && kind != "none")
      return k;
  }
  return std::nullopt;
}

// ITK's NRRD reader moves the component axis of an image of several
// components to the front, wherever the file has it: as stored, the
// components of a pixel lie side by side when it is the first, a volume
// after another when it is the last.
std::optional<StoredSamples> storedNrrdSamplesOf(itk::ImageIOBase &io)
{
  const std::optional<imagechecks::NrrdHeader> header = imagechecks::readNrrdHeader(io.GetFileName());
  if (!header || header->lineSkip != 0 || header->byteSkip < 0 ||
      (io.GetComponentSize() > 1 && header->endian != "big" && header->endian != "little"))
    return std::nullopt;
  const std::optional<imagechecks::StoredData> data = dataInOneFile(io);
  if (!data)
    return std::nullopt;
  StoredSamples stored = storedAsItHandsThem(io, *data, header->endian == "big");
  if (io.GetNumberOfComponents() == 1)
    return stored;
  const std::optional<std::size_t> axis = componentAxisOf(*header);
  if (axis == 0)
    return stored;
  if (!axis || *axis + 1 != header->kinds.size() || stored.components.colourComponents != 0)
    return std::nullopt;
  stored.outerComponents = stored.components.stored;
  stored.components = PixelComponents();
  return stored;
}

// MetaImage files interleave the channels of a pixel, as ITK hands them.
std::optional<StoredSamples> storedMetaImageSamplesOf(itk::MetaImageIO &io)
{
  if (io.GetMetaImagePointer()->HeaderSize() < 0)
    return std::nullopt;
  const std::optional<imagechecks::StoredData> data = dataInOneFile(io);
  if (!data)
    return std::nullopt;
  return storedAsItHandsThem(io, *data, io.GetMetaImagePointer()->BinaryDataByteOrderMSB());
}

void reverseEachValue(char *bytes, std::uint64_t values, unsigned bytesPerValue)
{
  if (bytesPerValue == 4)
  {
    swapEachFloat(reinterpret_cast<float *>(bytes), values);
    return;
  }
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
} // namespace

std::optional<StoredSamples> storedNiftiSamplesOf(itk::ImageIOBase &io)
{
  if (!dynamic_cast<itk::NiftiImageIO *>(&io))
    return std::nullopt;
  const std::optional<imagechecks::NiftiHeader> header =
    imagechecks::readNiftiHeader(imagechecks::niftiHeaderFileOf(io.GetFileName()));
  if (!header)
    return std::nullopt;
  const std::optional<StoredVoxel> voxel = storedVoxelOf(header->datatype);
  if (!voxel)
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
  std::optional<imagechecks::StoredData> stored = dataInOneFile(io);
  if (!stored)
    return std::nullopt;
  const std::uint64_t voxelsPerVolume = pixelsOf(io, 3);
  const std::uint64_t pixels = pixelsOf(io, 7) * fifthAxis;
  // A negative offset puts the voxels at the end of the .img file, as the
  // NIfTI library reads them.
  if (header->voxOffset < 0)
  {
    std::error_code error;
    const std::uint64_t bytes = pixels * voxel->valuesPerVoxel * voxel->bytesPerValue;
    const std::uint64_t fileBytes = std::filesystem::file_size(stored->files[0], error);
    if (stored->encoding != imagechecks::DataEncoding::Raw || error || fileBytes < bytes)
      return std::nullopt;
    stored->offset = fileBytes - bytes;
    stored->skip = 0;
  }
  const unsigned values = voxel->colour ? 1 : voxel->valuesPerVoxel;
  return StoredSamples{voxel->component,
                       voxel->bytesPerValue,
                       PixelComponents{voxel->valuesPerVoxel, values, voxel->colour ? 3u : 0u},
                       voxel->colour ? imagechecks::ValueScale() : imagechecks::niftiValueScale(*header),
                       header->otherByteOrder,
                       voxelsPerVolume,
                       voxelsPerVolume == 0 ? 0 : pixelsOf(io, 7) / voxelsPerVolume,
                       fifthAxis,
                       *stored};
}

std::optional<StoredSamples> storedSamplesOf(itk::ImageIOBase &io)
{
  if (dynamic_cast<itk::NiftiImageIO *>(&io))
    return storedNiftiSamplesOf(io);
  if (dynamic_cast<itk::NrrdImageIO *>(&io))
    return storedNrrdSamplesOf(io);
  if (auto *meta = dynamic_cast<itk::MetaImageIO *>(&io))
    return storedMetaImageSamplesOf(*meta);
  return std::nullopt;
}

void convertStoredPixels(const StoredSamples &stored, char *raw, std::uint64_t pixels, float *values)
{
  if (stored.otherByteOrder)
    reverseEachValue(raw, pixels * stored.components.stored, stored.bytesPerValue);
  convertPixels(stored.component, stored.data.files[0], stored.components, raw, pixels, values);
  if (!stored.scale.isIdentity())
    applyScale(values, pixels * stored.components.values, stored.scale);
}

void failToRead(const std::string &file, const std::string &reason)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "Could not read the image file " + file + ": " + reason,
                             ITK_LOCATION);
}

} // namespace bridge
