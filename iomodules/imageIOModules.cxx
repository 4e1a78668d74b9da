#include "iomodules/imageIOModules.h"

#include "filenames/fileNames.h"

#include "itkImageIOFactory.h"
// The linked formats register themselves as the program starts, through
// the header that ITK's use-file generates for them.
#include "itkImageIOFactoryRegisterManager.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <unistd.h>

namespace iomodules
{

namespace
{
// A suffix that names an image format, and a module that serves the
// format (none for a linked one). Bruker and GE files have no suffix of
// their own: their modules are found among all the others. ITK 5.2's LSM
// reader does not recognise the files that its LSM writer makes (it asks
// libtiff for its own tag before libtiff knows it); its TIFF reader reads
// them, as it did when every format was linked.
struct FormatSuffix
{
  const char *suffix;
  const char *module;
  // Why its writer cannot write a volume of floats that reads back; null
  // for a suffix that is written.
  const char *notWritten;
};

const char *const linked = "";
const char *const written = nullptr;
const char *const eightOr16Bits2D = "takes 2D images of 8 or 16 bits per pixel only";

const FormatSuffix formatSuffixes[] = {
  {".gipl", linked, written}, {".gipl.gz", linked, written},
  {".hdr", linked, written}, {".hdr.gz", linked, written}, {".img", linked, written}, {".img.gz", linked, written},
  {".nia", linked, "writes a text form of NIfTI that no reader of ITK reads back"},
  {".nii", linked, written}, {".nii.gz", linked, written},
  {".mha", linked, written}, {".mhd", linked, written},
  {".nhdr", linked, written}, {".nrrd", linked, written},
  {".vtk", linked, written},
  {".bmp", "ITKIOBMP", eightOr16Bits2D},
  {".pic", "ITKIOBioRad", "takes pixels of 8 or 16 bits only"},
  {".dcm", "ITKIOGDCM", "takes no floating-point pixels"}, {".dicom", "ITKIOGDCM", "takes no floating-point pixels"},
  {".h4", "ITKIOHDF5", written}, {".h5", "ITKIOHDF5", written}, {".hd5", "ITKIOHDF5", written},
  {".hdf", "ITKIOHDF5", written}, {".hdf4", "ITKIOHDF5", written}, {".hdf5", "ITKIOHDF5", written},
  {".he4", "ITKIOHDF5", written}, {".he5", "ITKIOHDF5", written},
  {".jpeg", "ITKIOJPEG", eightOr16Bits2D}, {".jpg", "ITKIOJPEG", eightOr16Bits2D},
  {".j2k", "ITKIOJPEG2000", "writes no file at all in ITK 5.2"},
  {".jp2", "ITKIOJPEG2000", "writes no file at all in ITK 5.2"},
  {".jpt", "ITKIOJPEG2000", "writes no file at all in ITK 5.2"},
  {".lsm", "ITKIOLSM", "takes pixels of 8 or 16 bits only"}, {".lsm", "ITKIOTIFF", "takes pixels of 8 or 16 bits only"},
  {".mnc", "ITKIOMINC", written}, {".mnc.gz", "ITKIOMINC", "is read, not written"}, {".mnc2", "ITKIOMINC", written},
  {".mrc", "ITKIOMRC", written}, {".rec", "ITKIOMRC", written},
  {".png", "ITKIOPNG", eightOr16Bits2D},
  {".spr", "ITKIOStimulate", written},
  {".tif", "ITKIOTIFF", written}, {".tiff", "ITKIOTIFF", written}};

// The names that users know the formats by, for the image IO classes.
const std::pair<const char *, const char *> formatNames[] = {
  {"GiplImageIO", "GIPL"}, {"MetaImageIO", "MetaImage"}, {"NiftiImageIO", "NIfTI"}, {"NrrdImageIO", "NRRD"},
  {"VTKImageIO", "VTK"}, {"BMPImageIO", "BMP"}, {"BioRadImageIO", "Bio-Rad"}, {"Bruker2dseqImageIO", "Bruker"},
  {"GDCMImageIO", "DICOM"}, {"GE4ImageIO", "GE"}, {"GE5ImageIO", "GE"}, {"HDF5ImageIO", "HDF5"},
  {"JPEGImageIO", "JPEG"}, {"JPEG2000ImageIO", "JPEG 2000"}, {"LSMImageIO", "LSM"}, {"MINCImageIO", "MINC"},
  {"MRCImageIO", "MRC"}, {"PNGImageIO", "PNG"}, {"StimulateImageIO", "Stimulate"}, {"TIFFImageIO", "TIFF"}};

// The name of the function by which a module registers its factories.
const char *const registrationFunction = "fltRegisterImageIOFactories";

// Found from the program's own file, so that the build tree, an
// installation under any prefix and the Debian package all work without
// any setting: the modules sit beside the program in the build tree, and
// under the library folder once installed. Without the program's file
// there is no folder: modules are never looked for relative to the
// working folder.
std::filesystem::path findModuleFolder()
{
  std::error_code error;
  const std::filesystem::path programFolder =
    std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  if (error)
    return {};
  const std::filesystem::path built = programFolder / FLT_BUILT_MODULE_FOLDER;
  if (std::filesystem::is_directory(built, error))
    return built;
  return programFolder / FLT_INSTALLED_MODULE_FOLDER;
}

const std::filesystem::path &moduleFolder()
{
  static const std::filesystem::path folder = findModuleFolder();
  return folder;
}

// Every module is tried once: one that failed to load has said why and is
// not tried again.
bool loadModule(const std::string &name)
{
  static std::set<std::string> tried;
  if (!tried.insert(name).second || moduleFolder().empty())
    return false;
  const std::string path = (moduleFolder() / (name + ".so")).string();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void *registration = handle ? dlsym(handle, registrationFunction) : nullptr;
  if (!registration)
  {
    std::cerr << "Could not load the image IO module " << name << ": " << dlerror() << "\n";
    return false;
  }
  // The factories that it registers live in its libraries, so it is never
  // closed.
  reinterpret_cast<void (*)()>(registration)();
  return true;
}

// Whether any of the modules was loaded now. Threads that write images
// side by side may get here at once.
bool loadModules(const std::vector<std::string> &names)
{
  static std::mutex loading;
  const std::lock_guard<std::mutex> lock(loading);
  bool loaded = false;
  for (const std::string &name : names)
    loaded = loadModule(name) || loaded;
  return loaded;
}

std::vector<std::string> modulesNamedBy(const std::string &fileName)
{
  const std::string name = filenames::lowerCase(fileName);
  std::vector<std::string> modules;
  for (const FormatSuffix &format : formatSuffixes)
    if (*format.module && filenames::hasSuffix(name, format.suffix))
      modules.push_back(format.module);
  return modules;
}

// In the order of their names, the order in which ITK registers linked
// modules: where two formats claim a file (an LSM file is a TIFF file as
// well), the same one wins.
std::vector<std::string> allModules()
{
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(moduleFolder(), error))
    if (entry.path().extension() == ".so")
      names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

itk::ImageIOBase::Pointer registeredImageIOFor(const std::string &fileName, itk::IOFileModeEnum mode)
{
  return itk::ImageIOFactory::CreateImageIO(fileName.c_str(), mode);
}

// No format reads a file that cannot be opened (a missing file, most
// often), so no module needs to be loaded to find that out.
bool unreadable(const std::string &fileName, itk::IOFileModeEnum mode)
{
  return mode == itk::IOFileModeEnum::ReadMode && access(fileName.c_str(), R_OK) != 0;
}
} // namespace

itk::ImageIOBase::Pointer createImageIOFor(const std::string &fileName, itk::IOFileModeEnum mode)
{
  itk::ImageIOBase::Pointer io = registeredImageIOFor(fileName, mode);
  if (io || unreadable(fileName, mode))
    return io;
  if (loadModules(modulesNamedBy(fileName)))
    io = registeredImageIOFor(fileName, mode);
  if (!io && loadModules(allModules()))
    io = registeredImageIOFor(fileName, mode);
  return io;
}

// ITK's readers and writers make their own image IO from the factories
// registered when they run.
void loadImageIOFor(const std::string &fileName, itk::IOFileModeEnum mode)
{
  createImageIOFor(fileName, mode);
}

std::vector<std::string> writableSuffixes()
{
  std::vector<std::string> suffixes;
  for (const FormatSuffix &format : formatSuffixes)
    if (!format.notWritten)
      suffixes.push_back(format.suffix);
  std::sort(suffixes.begin(), suffixes.end());
  suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
  return suffixes;
}

std::string whyNotWritable(const std::string &fileName)
{
  const std::string name = filenames::lowerCase(fileName);
  for (const FormatSuffix &format : formatSuffixes)
    if (format.notWritten && filenames::hasSuffix(name, format.suffix))
      return format.notWritten;
  return "";
}

std::string formatNameOf(const itk::ImageIOBase &io)
{
  const std::string ioClass = io.GetNameOfClass();
  for (const auto &[imageIO, name] : formatNames)
    if (ioClass == imageIO)
      return name;
  return ioClass;
}

bool namesImageFormat(const std::string &fileName)
{
  const std::string name = filenames::lowerCase(fileName);
  return std::any_of(std::begin(formatSuffixes), std::end(formatSuffixes),
                     [&](const FormatSuffix &format) { return filenames::hasSuffix(name, format.suffix); });
}

} // namespace iomodules
