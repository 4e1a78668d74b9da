#include "bridge/unwrittenVoxels.h"

#include "iomodules/imageIOModules.h"
#include "storedvalues/writtenVoxels.h"

#include "itkMacro.h"
#include "itkMetaDataObject.h"

#include <algorithm>
#include <fstream>

namespace bridge
{

namespace
{
// Whether the file begins as an HDF5 file does: the format's signature at
// its start, or after a user block of 512, 1024, 2048, ... bytes. Asking
// ITK's IOs instead would probe the file anew, and some readers (TIFF's)
// say something each time.
bool holdsHdf5Signature(const std::string &fileName)
{
  static const char signature[] = "\x89HDF\r\n\x1a\n";
  std::ifstream file(fileName, std::ios::binary);
  char start[sizeof signature - 1];
  for (std::streamoff offset = 0; file.seekg(offset) && file.read(start, sizeof start);
       offset = offset == 0 ? 512 : 2 * offset)
    if (std::equal(start, start + sizeof start, signature))
      return true;
  return false;
}
} // namespace

std::optional<double> writtenVoxelShareOf(const std::string &fileName)
{
  if (!holdsHdf5Signature(fileName))
    return std::nullopt;
  const itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io || iomodules::formatNameOf(*io) != "HDF5")
    return std::nullopt;
  io->SetFileName(fileName);
  try
  {
    io->ReadImageInformation();
  }
  catch (itk::ExceptionObject &)
  {
    // The share is a remark on a file already read; a header that no
    // longer reads leaves nothing to remark on.
    return std::nullopt;
  }
  double share = 1;
  if (!itk::ExposeMetaData<double>(io->GetMetaDataDictionary(), storedvalues::writtenVoxelShareKey, share))
    return std::nullopt;
  return share;
}

} // namespace bridge
