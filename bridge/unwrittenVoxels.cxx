#include "unwrittenVoxels.h"

#include "imageIOModules.h"
#include "writtenVoxels.h"

#include "itkMacro.h"
#include "itkMetaDataObject.h"

std::optional<double> writtenVoxelShareOf(const std::string &fileName)
{
  const itk::ImageIOBase::Pointer io = createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io || formatNameOf(*io) != "HDF5")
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
