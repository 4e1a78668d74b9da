#include "itkplugin/itkFltImageIO.h"

#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"
#include "descriptors/fileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace itk
{
namespace
{
bool hasFltSuffix(const char *fileName)
{
  const std::size_t length = fileName ? std::strlen(fileName) : 0;
  return length >= 4 && strcasecmp(fileName + length - 4, ".flt") == 0;
}

// The values of a pixel buffer of a numeric component type as floats.
template <typename Component>
void convertToFloats(const void *buffer, std::size_t count, float *values)
{
  const auto *components = static_cast<const Component *>(buffer);
  std::transform(components, components + count, values,
                 [](Component value) { return static_cast<float>(value); });
}

void convertToFloats(IOComponentEnum type, const void *buffer, std::size_t count, float *values)
{
  switch (type)
  {
  case IOComponentEnum::UCHAR: return convertToFloats<unsigned char>(buffer, count, values);
  case IOComponentEnum::CHAR: return convertToFloats<signed char>(buffer, count, values);
  case IOComponentEnum::USHORT: return convertToFloats<unsigned short>(buffer, count, values);
  case IOComponentEnum::SHORT: return convertToFloats<short>(buffer, count, values);
  case IOComponentEnum::UINT: return convertToFloats<unsigned int>(buffer, count, values);
  case IOComponentEnum::INT: return convertToFloats<int>(buffer, count, values);
  case IOComponentEnum::ULONG: return convertToFloats<unsigned long>(buffer, count, values);
  case IOComponentEnum::LONG: return convertToFloats<long>(buffer, count, values);
  case IOComponentEnum::ULONGLONG: return convertToFloats<unsigned long long>(buffer, count, values);
  case IOComponentEnum::LONGLONG: return convertToFloats<long long>(buffer, count, values);
  case IOComponentEnum::DOUBLE: return convertToFloats<double>(buffer, count, values);
  default: return convertToFloats<float>(buffer, count, values);
  }
}

// An FLT file of one sample is a 3D image, whatever its header says, so
// that 3D programs read it.
unsigned imageDimensionOf(const fltfile::Header &header)
{
  return header.dimension == 4 && header.sizes[3] == 1 ? 3 : header.dimension;
}
} // namespace

FltImageIO::FltImageIO()
{
  this->AddSupportedReadExtension(".flt");
  this->AddSupportedWriteExtension(".flt");
  this->SetByteOrderToBigEndian();
}

bool FltImageIO::CanReadFile(const char *fileName)
{
  // Every readable .flt name is claimed, so that one whose header does not
  // hold is reported by ReadImageInformation in words rather than by ITK
  // as a file that no image IO can read.
  return hasFltSuffix(fileName) && access(fileName, R_OK) == 0;
}

fltfile::Header FltImageIO::checkedHeader() const
{
  try
  {
    return fltfile::readCheckedHeader(m_FileName);
  }
  catch (const fltfile::FormatError &error)
  {
    itkExceptionMacro(<< error.what());
  }
}

void FltImageIO::ReadImageInformation()
{
  const fltfile::Header header = checkedHeader();
  const unsigned dimension = imageDimensionOf(header);
  this->SetNumberOfDimensions(dimension);
  for (unsigned k = 0; k < dimension; ++k)
  {
    this->SetDimensions(k, header.sizes[k]);
    this->SetSpacing(k, 1.0);
    this->SetOrigin(k, 0.0);
    this->SetDirection(k, this->GetDefaultDirection(k));
  }
  this->SetPixelType(IOPixelEnum::SCALAR);
  this->SetComponentType(IOComponentEnum::FLOAT);
  this->SetNumberOfComponents(1);
  this->SetFileType(IOFileEnum::Binary);
  if (header.bigEndian)
    this->SetByteOrderToBigEndian();
  else
    this->SetByteOrderToLittleEndian();
}

ImageIORegion FltImageIO::GenerateStreamableReadRegionFromRequestedRegion(const ImageIORegion &requested) const
{
  const unsigned dimension = std::max(requested.GetImageDimension(), this->GetNumberOfDimensions());
  ImageIORegion region(dimension);
  for (unsigned k = 0; k < dimension; ++k)
  {
    const bool askedAxis = k < requested.GetImageDimension();
    const bool wholeAxis = askedAxis && !m_UseStreamedReading && k < this->GetNumberOfDimensions();
    region.SetIndex(k, askedAxis && !wholeAxis ? requested.GetIndex(k) : 0);
    region.SetSize(k, wholeAxis ? this->GetDimensions(k) : askedAxis ? requested.GetSize(k) : 1);
  }
  return region;
}

void FltImageIO::Read(void *buffer)
{
  fltfile::Region region;
  const ImageIORegion &asked = this->GetIORegion();
  for (unsigned k = 0; k < 4; ++k)
  {
    region.start[k] = k < asked.GetImageDimension() ? static_cast<std::uint32_t>(asked.GetIndex(k)) : 0;
    region.size[k] = k < asked.GetImageDimension() ? static_cast<std::uint32_t>(asked.GetSize(k)) : 1;
  }
  // The header once more: the file may have changed since the
  // information was read.
  const fltfile::Header header = checkedHeader();
  const descriptors::FileDescriptor file(open(m_FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen())
    itkExceptionMacro(<< "cannot read " << m_FileName << ": " << std::strerror(errno));
  try
  {
    fltfile::readRegion(file.get(), header, region, static_cast<float *>(buffer));
  }
  catch (const fltfile::FormatError &error)
  {
    itkExceptionMacro(<< "cannot read " << m_FileName << ": " << error.what());
  }
}

bool FltImageIO::CanWriteFile(const char *fileName)
{
  return hasFltSuffix(fileName);
}

// Checked before anything is written.
void FltImageIO::checkWritable() const
{
  if (this->GetNumberOfComponents() != 1 || this->GetPixelType() != IOPixelEnum::SCALAR)
    itkExceptionMacro(<< "cannot write " << m_FileName << ": an FLT file holds one value per voxel, not "
                      << GetPixelTypeAsString(this->GetPixelType()) << " pixels of "
                      << this->GetNumberOfComponents() << " "
                      << GetComponentTypeAsString(this->GetComponentType()) << " components");
  if (!const_cast<FltImageIO *>(this)->SupportsDimension(this->GetNumberOfDimensions()))
    itkExceptionMacro(<< "cannot write " << m_FileName << ": an FLT file holds images of 2 to 4 dimensions, not "
                      << this->GetNumberOfDimensions());
  if (this->GetComponentType() == IOComponentEnum::UNKNOWNCOMPONENTTYPE)
    itkExceptionMacro(<< "cannot write " << m_FileName << ": the pixel type is unknown");
}

// The header goes out with the values, in Write.
void FltImageIO::WriteImageInformation()
{
  checkWritable();
}

void FltImageIO::Write(const void *buffer)
{
  checkWritable();
  std::vector<std::uint32_t> sizes;
  for (unsigned k = 0; k < this->GetNumberOfDimensions(); ++k)
    sizes.push_back(static_cast<std::uint32_t>(this->GetDimensions(k)));
  if (sizes.size() == 2)
    sizes.push_back(1);
  const std::size_t count = this->GetImageSizeInPixels();
  try
  {
    const float *values = static_cast<const float *>(buffer);
    std::unique_ptr<float[]> converted;
    if (this->GetComponentType() != IOComponentEnum::FLOAT)
    {
      converted.reset(new float[count]);
      convertToFloats(this->GetComponentType(), buffer, count, converted.get());
      values = converted.get();
    }
    fltfile::writeDataSet(m_FileName, sizes, values, this->GetByteOrder() != IOByteOrderEnum::LittleEndian);
  }
  catch (const fltfile::FormatError &error)
  {
    itkExceptionMacro(<< error.what());
  }
}
} // namespace itk
