#include "iomodules/imageFormats.h"

#include "filenames/fileNames.h"
#include "iomodules/imageIOModules.h"

#include <algorithm>
#include <iterator>

namespace iomodules
{

std::string imageFormatOf(const char *fileName)
{
  itk::ImageIOBase::Pointer io = createImageIOFor(filenames::withLowerCaseSuffix(fileName), itk::IOFileModeEnum::WriteMode);
  if (!io)
    return "";
  const std::string ioClass = io->GetNameOfClass();
  const std::string suffix = "ImageIO";
  return filenames::hasSuffix(ioClass, suffix) ? ioClass.substr(0, ioClass.size() - suffix.size()) : ioClass;
}

bool formatNeedsNamedFiles(const std::string &format)
{
  // HDF5, and MINC, which is written through it, look for the real path
  // of the file they create, which a file reached through a link to a
  // file without a name does not have.
  return format == "HDF5" || format == "MINC";
}

bool formatHolds4DImages(const std::string &format)
{
  // The formats whose writers and readers carry a 4D image whole; the
  // others (VTK, MINC, MRC, TIFF, ...) refuse it or drop the fourth axis,
  // whatever their image IO class says it supports.
  static const char *const holders[] = {"Nifti", "Nrrd", "Meta", "Gipl", "HDF5", "Stimulate"};
  return std::find(std::begin(holders), std::end(holders), format) != std::end(holders);
}

bool formatWritesSideBySide(const std::string &format)
{
  // The others (HDF5 and MINC among them) share state between files.
  static const char *const safe[] = {"Nifti", "Nrrd", "Meta", "VTK", "Gipl"};
  return std::find(std::begin(safe), std::end(safe), format) != std::end(safe);
}

} // namespace iomodules
