#include "itkplugin/itkFltImageIO.h"

#include "descriptors/fileDescriptor.h"
#include "fltfile/fltHeader.h"
#include "fltfile/fltValues.h"
#include "itkplugin/itkFltLayout.h"
#include "itkplugin/itkFltStagedFile.h"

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

// Pixels whose components an FLT file holds as samples.
bool isVectorPixel(IOPixelEnum type)
{
  return type == IOPixelEnum::VECTOR || type == IOPixelEnum::COVARIANTVECTOR ||
         type == IOPixelEnum::VARIABLELENGTHVECTOR || type == IOPixelEnum::FIXEDARRAY;
}

// An FLT file of one sample is a 3D image, whatever its header says, so
// that 3D programs read it.
unsigned imageDimensionOf(const fltfile::Header &header)
{
  return header.dimension == 4 && header.sizes[3] == 1 ? 3 : header.dimension;
}
} // namespace

// A write between its first region and its last: the staged file, and the
// voxels of the paste region that are still to come.
struct FltImageIO::StagedWrite
{
  std::unique_ptr<FltStagedFile> file;
  ImageIORegion pasteRegion;
  ImageIORegion::SizeValueType voxelsToCome;
};

FltImageIO::FltImageIO()
{
  this->AddSupportedReadExtension(".flt");
  this->AddSupportedWriteExtension(".flt");
  this->SetByteOrderToBigEndian();
}

FltImageIO::~FltImageIO() = default;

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
  // A reader of vectors set the pixel type before; the samples of a 4D
  // file are then its components.
  const bool samplesAsComponents = isVectorPixel(this->GetPixelType()) && header.dimension == 4;
  const unsigned dimension = samplesAsComponents ? 3 : imageDimensionOf(header);
  this->SetNumberOfDimensions(dimension);
  for (unsigned k = 0; k < dimension; ++k)
  {
    this->SetDimensions(k, header.sizes[k]);
    this->SetSpacing(k, 1.0);
    this->SetOrigin(k, 0.0);
    this->SetDirection(k, this->GetDefaultDirection(k));
  }
  if (!isVectorPixel(this->GetPixelType()))
    this->SetPixelType(IOPixelEnum::SCALAR);
  this->SetComponentType(IOComponentEnum::FLOAT);
  this->SetNumberOfComponents(samplesAsComponents ? header.sizes[3] : 1);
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
  // The header once more: the file may have changed since the
  // information was read.
  const fltfile::Header header = checkedHeader();
  const descriptors::FileDescriptor file(open(m_FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen())
    itkExceptionMacro(<< "cannot read " << m_FileName << ": " << std::strerror(errno));
  try
  {
    if (this->GetNumberOfComponents() > 1)
      readSamplesAsComponents(file.get(), header, static_cast<float *>(buffer));
    else
      fltfile::readRegion(file.get(), header, layout().fileRegionOf(this->GetIORegion()), static_cast<float *>(buffer));
  }
  catch (const fltfile::FormatError &error)
  {
    itkExceptionMacro(<< "cannot read " << m_FileName << ": " << error.what());
  }
}

// The samples one at a time, each spread over its component of the
// region's pixels.
void FltImageIO::readSamplesAsComponents(int file, const fltfile::Header &header, float *buffer) const
{
  const unsigned components = this->GetNumberOfComponents();
  fltfile::Region region = layout().fileRegionOf(this->GetIORegion());
  const std::size_t voxels = this->GetIORegion().GetNumberOfPixels();
  std::unique_ptr<float[]> sample(new float[voxels]);
  region.size[3] = 1;
  for (unsigned s = 0; s < components; ++s)
  {
    region.start[3] = s;
    fltfile::readRegion(file, header, region, sample.get());
    for (std::size_t v = 0; v < voxels; ++v)
      buffer[v * components + s] = sample[v];
  }
}

bool FltImageIO::CanWriteFile(const char *fileName)
{
  return hasFltSuffix(fileName);
}

FltLayout FltImageIO::layout() const
{
  FltLayout layout;
  for (unsigned k = 0; k < this->GetNumberOfDimensions(); ++k)
    layout.imageSizes.push_back(this->GetDimensions(k));
  layout.components = this->GetNumberOfComponents();
  return layout;
}

ImageIORegion FltImageIO::largestRegion() const
{
  ImageIORegion region(this->GetNumberOfDimensions());
  for (unsigned k = 0; k < this->GetNumberOfDimensions(); ++k)
    region.SetSize(k, this->GetDimensions(k));
  return region;
}

// Checked before anything is converted or written.
void FltImageIO::checkWritable() const
{
  const bool vectors = isVectorPixel(this->GetPixelType());
  const unsigned dimension = this->GetNumberOfDimensions();
  if (!vectors && (this->GetNumberOfComponents() != 1 || this->GetPixelType() != IOPixelEnum::SCALAR))
    itkExceptionMacro(<< "cannot write " << m_FileName
                      << ": an FLT file holds one value per voxel, or vectors as the samples of a series, not "
                      << GetPixelTypeAsString(this->GetPixelType()) << " pixels of "
                      << this->GetNumberOfComponents() << " "
                      << GetComponentTypeAsString(this->GetComponentType()) << " components");
  if (!const_cast<FltImageIO *>(this)->SupportsDimension(dimension))
    itkExceptionMacro(<< "cannot write " << m_FileName << ": an FLT file holds images of 2 to 4 dimensions, not "
                      << dimension);
  if (vectors && dimension == 4)
    itkExceptionMacro(<< "cannot write " << m_FileName
                      << ": an FLT file holds vectors as the samples of a series, so images of vectors of 2 or 3 "
                         "dimensions, not 4");
  if (this->GetComponentType() == IOComponentEnum::UNKNOWNCOMPONENTTYPE)
    itkExceptionMacro(<< "cannot write " << m_FileName << ": the pixel type is unknown");
  const FltLayout layout = this->layout();
  if (!layout.fitsFltFile())
    itkExceptionMacro(<< "cannot write " << m_FileName << ": the " << dimension << "D image of size "
                      << printedSizes(layout.imageSizes)
                      << (layout.components > 1 ? " of " + std::to_string(layout.components) + "-component pixels" : "")
                      << " is beyond the limits of an FLT file (fewer than 4294967296 voxels along each axis, "
                         "fewer than 1073741824 voxels per volume, fewer than 4294967296 values in all)");
}

// The header goes out with the values, in Write.
void FltImageIO::WriteImageInformation()
{
  checkWritable();
}

unsigned int FltImageIO::GetActualNumberOfSplitsForWriting(unsigned int numberOfRequestedSplits,
                                                           const ImageIORegion &pasteRegion,
                                                           const ImageIORegion &largestPossibleRegion)
{
  checkWritable();
  beginWrite(pasteRegion);
  if (this->GetNumberOfComponents() > 1)
    return 1;
  return Superclass::GetActualNumberOfSplitsForWriting(numberOfRequestedSplits, pasteRegion, largestPossibleRegion);
}

void FltImageIO::beginWrite(const ImageIORegion &pasteRegion)
{
  m_StagedWrite.reset();
  fltfile::Header header = layout().header(this->GetByteOrder() != IOByteOrderEnum::LittleEndian);
  try
  {
    auto write = std::make_unique<StagedWrite>();
    if (pasteRegion == largestRegion())
      write->file = std::make_unique<FltStagedFile>(m_FileName, header);
    else
    {
      descriptors::FileDescriptor oldFile = openFileToPasteInto(m_FileName, header);
      write->file = oldFile.isOpen() ? std::make_unique<FltStagedFile>(m_FileName, header, std::move(oldFile))
                                     : std::make_unique<FltStagedFile>(m_FileName, header);
    }
    write->pasteRegion = pasteRegion;
    write->voxelsToCome = pasteRegion.GetNumberOfPixels();
    m_StagedWrite = std::move(write);
  }
  catch (const fltfile::FormatError &error)
  {
    itkExceptionMacro(<< error.what());
  }
}

// ITK's writer hands over the regions of the paste region (the whole image
// unless it pastes) one after another, or, when its input gave it the
// whole image at once, the whole image; the file is put in place once
// they are all written. A caller that asked for no split (an image IO used
// by itself) writes the whole image.
void FltImageIO::Write(const void *buffer)
{
  checkWritable();
  const ImageIORegion region = m_UseStreamedWriting ? this->GetIORegion() : largestRegion();
  if (!m_StagedWrite)
    beginWrite(largestRegion());
  try
  {
    const FltLayout layout = this->layout();
    m_StagedWrite->file->writeRegion(layout.fileRegionOf(region),
                                     layout.pixelsOf(region, buffer, this->GetComponentType()));
    const auto voxels = region.GetNumberOfPixels();
    m_StagedWrite->voxelsToCome -= std::min(voxels, m_StagedWrite->voxelsToCome);
    if (m_StagedWrite->voxelsToCome == 0 || region.IsInside(m_StagedWrite->pasteRegion))
    {
      const std::unique_ptr<StagedWrite> complete = std::move(m_StagedWrite);
      complete->file->commit();
    }
  }
  catch (const fltfile::FormatError &error)
  {
    m_StagedWrite.reset();
    itkExceptionMacro(<< error.what());
  }
}
} // namespace itk
