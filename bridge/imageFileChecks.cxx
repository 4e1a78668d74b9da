#include "imageFileChecks.h"

#include "fileNames.h"
#include "imageIOModules.h"

#include "itkGiplImageIO.h"
#include "itkMacro.h"
#include "itkMetaDataObject.h"
#include "itkMetaImageIO.h"
#include "itkNiftiImageIO.h"
#include "itkVTKImageIO.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

namespace
{
// Where the voxels of an image lie: the file that holds them and the byte
// offset at which they begin, counted in the uncompressed bytes when the
// file is compressed as a whole (gzip).
struct VoxelLocation
{
  std::string file;
  std::uint64_t offset;
  bool compressed;
};

std::string metaDataText(const itk::ImageIOBase &io, const std::string &key)
{
  std::string text;
  itk::ExposeMetaData<std::string>(io.GetMetaDataDictionary(), key, text);
  return text;
}

// A NIfTI file holds its voxels behind its header; a NIfTI or Analyze pair
// holds them in the .img file of the pair. vox_offset tells where.
std::optional<VoxelLocation> locateNiftiVoxels(const itk::ImageIOBase &io)
{
  const std::string type = metaDataText(io, "nifti_type");
  std::string file = io.GetFileName();
  const bool singleFile = type == "1";
  const bool pair = type == "0" || type == "2";
  if (!singleFile && !pair)
    return std::nullopt;
  if (pair && hasSuffix(file, ".hdr"))
    file.replace(file.size() - 4, 4, ".img");
  else if (pair && hasSuffix(file, ".hdr.gz"))
    file.replace(file.size() - 7, 7, ".img.gz");
  const double offset = std::strtod(metaDataText(io, "vox_offset").c_str(), nullptr);
  return VoxelLocation{file, offset > 0 ? static_cast<std::uint64_t>(offset) : 0, hasSuffix(file, ".gz")};
}

// MetaImage keeps LOCAL voxels right behind its text header, which ends
// with the line that names the data file; nothing records the header's
// length, so its lines (not the voxels) are read once more to find it.
std::uint64_t metaImageHeaderLength(const std::string &fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("ElementDataFile", 0) == 0)
      return static_cast<std::uint64_t>(in.tellg());
  return 0;
}

std::optional<VoxelLocation> locateMetaImageVoxels(itk::MetaImageIO &io)
{
  MetaImage *meta = io.GetMetaImagePointer();
  const std::string dataFile = meta->ElementDataFileName();
  if (meta->CompressedData() || dataFile == "LIST" || dataFile.find('%') != std::string::npos)
    return std::nullopt;
  if (dataFile == "LOCAL")
    return VoxelLocation{io.GetFileName(), metaImageHeaderLength(io.GetFileName()), false};
  const std::filesystem::path folder = std::filesystem::path(io.GetFileName()).parent_path();
  const std::uint64_t skip = meta->HeaderSize() > 0 ? static_cast<std::uint64_t>(meta->HeaderSize()) : 0;
  return VoxelLocation{(folder / dataFile).string(), skip, false};
}

// Where the header of an image says its voxels are. Formats whose readers
// and writers notice a short file themselves (NRRD, MRC, TIFF, HDF5, ...)
// and text files give none.
std::optional<VoxelLocation> locateVoxels(itk::ImageIOBase *io)
{
  const std::string file = io->GetFileName();
  if (dynamic_cast<itk::NiftiImageIO *>(io))
    return locateNiftiVoxels(*io);
  if (auto *meta = dynamic_cast<itk::MetaImageIO *>(io))
    return locateMetaImageVoxels(*meta);
  if (auto *vtk = dynamic_cast<itk::VTKImageIO *>(io))
  {
    if (vtk->GetFileType() == itk::IOFileEnum::Binary)
      return VoxelLocation{file, static_cast<std::uint64_t>(vtk->GetHeaderSize()), false};
  }
  if (dynamic_cast<itk::GiplImageIO *>(io))
    return VoxelLocation{file, 256, hasSuffix(file, ".gz")}; // a GIPL header is 256 bytes
  return std::nullopt;
}

std::uint64_t bytesNeeded(const VoxelLocation &location, const itk::ImageIOBase &io)
{
  return location.offset + io.GetImageSizeInBytes();
}

// The size of a regular file; 0 for anything else.
std::uint64_t regularFileSize(const std::string &file)
{
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// A gzip file written in one piece ends with the length of what it holds,
// modulo 2^32; a file cut short ends with something else.
bool gzipHoldsBytes(const std::string &file, std::uint64_t bytes)
{
  std::ifstream in(file, std::ios::binary);
  unsigned char tail[4];
  if (!in.seekg(-4, std::ios::end) || !in.read(reinterpret_cast<char *>(tail), 4))
    return false;
  const std::uint32_t length = tail[0] | tail[1] << 8 | tail[2] << 16 | std::uint32_t{tail[3]} << 24;
  return length == static_cast<std::uint32_t>(bytes);
}
} // namespace

// ITK reads a truncated uncompressed NIfTI, Analyze, MetaImage, VTK or
// GIPL file without complaint and leaves the end of its image unread. Such
// a file is refused from its header and its size, before any voxel is
// read. (A compressed file would have to be read whole to tell.)
bool holdsAllVoxels(itk::ImageIOBase *io)
{
  const std::optional<VoxelLocation> location = locateVoxels(io);
  if (!location || location->compressed)
    return true;
  const std::uint64_t needed = bytesNeeded(*location, *io);
  const std::uint64_t actual = regularFileSize(location->file);
  if (actual >= needed)
    return true;
  std::cerr << "The image file " << location->file << " is too short: its header asks for "
            << needed << " bytes, but the file holds " << actual << " bytes.\n";
  return false;
}

// The first file of a freshly written image that a reader would find
// wanting (missing, not a regular file, or shorter than its header says),
// or an empty name when there is none. ITK's NIfTI, Analyze, MetaImage and
// GIPL writers report a file that they could not create or fill (a missing
// folder, a full disk) on their own channel and return as if all went well.
std::string incompleteFileOf(const std::string &fileName)
{
  for (const std::string &file : filesOfImage(fileName))
    if (!std::filesystem::is_regular_file(file))
      return file;
  itk::ImageIOBase::Pointer io = createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io)
    return ""; // a format that ITK writes but cannot read back
  io->SetFileName(fileName);
  try
  {
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject &)
  {
    return fileName;
  }
  const std::optional<VoxelLocation> location = locateVoxels(io);
  if (!location)
    return "";
  const std::uint64_t needed = bytesNeeded(*location, *io);
  const bool complete = location->compressed ? gzipHoldsBytes(location->file, needed)
                                             : regularFileSize(location->file) >= needed;
  return complete ? "" : location->file;
}
