// libFuzzer target: the image-reading side of the bridge on arbitrary
// bytes, read as a NIfTI (.nii, .nii.gz), NRRD or MetaImage file, through
// the two calls that volume-import makes.

#include "bridge/itkFltData.h"

#include "itkMacro.h"
#include "itkMetaImageIOFactory.h"
#include "itkNiftiImageIOFactory.h"
#include "itkNrrdImageIOFactory.h"
#include "itkObject.h"
#include "itkObjectFactoryBase.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{
// Takes every character and keeps none: the bridge's and ITK's messages
// are formatted as usual but not shown.
class DiscardingBuffer : public std::streambuf
{
protected:
  int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

DiscardingBuffer discard;
std::string folder;
const char *const suffixes[] = {".nii", ".nii.gz", ".nrrd", ".mha"};

// ITK picks the reader by the name's suffix, so the input goes into a file
// whose suffix fits its first bytes; a memfd or a /proc/self/fd path has
// no suffix to give. The folder is in memory (tmpfs).
std::string nameFor(const std::uint8_t *data, std::size_t size)
{
  if (size >= 4 && std::memcmp(data, "NRRD", 4) == 0)
    return folder + "/input.nrrd";
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)
    return folder + "/input.nii.gz";
  if (size >= 1 && ((data[0] >= 'A' && data[0] <= 'Z') || (data[0] >= 'a' && data[0] <= 'z')))
    return folder + "/input.mha";
  return folder + "/input.nii";
}

bool writeInput(const std::string &name, const std::uint8_t *data, std::size_t size)
{
  for (const char *suffix : suffixes)
    std::remove((folder + "/input" + suffix).c_str());
  std::FILE *file = std::fopen(name.c_str(), "wb");
  if (!file)
    return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

void removeFolder()
{
  for (const char *suffix : suffixes)
    std::remove((folder + "/input" + suffix).c_str());
  std::remove(folder.c_str());
}

bool isReaderOfTheThreeFormats(itk::ObjectFactoryBase *factory)
{
  return dynamic_cast<itk::NiftiImageIOFactory *>(factory) ||
         dynamic_cast<itk::NrrdImageIOFactory *>(factory) || dynamic_cast<itk::MetaImageIOFactory *>(factory);
}

// Reads the image as volume-import does; the buffers belong to the caller.
void readAsVolumeImportDoes(const char *name)
{
  std::vector<std::uint32_t> sizes;
  std::vector<float *> volumes;
  try
  {
    getSizeFrom3DITKImage(sizes, name);
    if (!sizes.empty())
      dump3DITKImageToFlt(volumes, sizes, name);
  }
  catch (const itk::ExceptionObject &)
  {
  }
  catch (const std::exception &)
  {
  }
  for (float *buffer : volumes)
    delete[] buffer;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  char pattern[] = "/dev/shm/flt-image-fuzz-XXXXXX";
  if (!mkdtemp(pattern))
    return 1;
  folder = pattern;
  std::atexit(removeFolder);
  if (!std::freopen("/dev/null", "w", stdout))
    return 1;
  std::cerr.rdbuf(&discard); // the sanitizers and libFuzzer report on fd 2
  itk::Object::GlobalWarningDisplayOff();
  // Only the readers of the three formats: ITK asks every reader whether
  // it takes a file, and the others would claim some inputs by their
  // content (ITK's PNG reader aborts the process on a broken PNG file).
  for (itk::ObjectFactoryBase *factory : itk::ObjectFactoryBase::GetRegisteredFactories())
    if (!isReaderOfTheThreeFormats(factory))
      itk::ObjectFactoryBase::UnRegisterFactory(factory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  const std::string name = nameFor(data, size);
  if (writeInput(name, data, size))
    readAsVolumeImportDoes(name.c_str());
  return 0;
}
