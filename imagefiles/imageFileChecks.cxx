#include "imageFileChecks.h"

#include "dataMeasures.h"
#include "fileNames.h"
#include "filesUnsafeToRead.h"
#include "gzipInflation.h"
#include "imageIOModules.h"
#include "storedData.h"

#include "itkMacro.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

namespace
{
// ITK's NRRD reader reads each number of a text NRRD file into a buffer of
// 1025 characters, and quotes one that it cannot take in a message of the
// same size: it writes past the end of either for words from about 950
// characters on. Honest numbers are far shorter than this.
constexpr std::uint64_t longestNrrdNumber = 256;

void printUnreadable(const std::string &file, const std::string &because)
{
  std::cerr << "The image file " << file << " cannot be read: " << because << ".\n";
}

// Whether the file holds what its header asks for, in bytes, numbers or
// digits; a file that holds less is reported.
bool holdsEnough(const std::string &file, std::uint64_t needed, std::uint64_t held, const std::string &unit,
                 const std::string &remark = "")
{
  if (held >= needed)
    return true;
  std::cerr << "The image file " << file << " is too short: its header asks for " << needed << " " << unit
            << ", but the file holds " << held << " " << unit << remark << ".\n";
  return false;
}

// A stream that reaches beyond the file's end is refused before ITK's
// MetaImage reader allocates a buffer of its stated length.
bool holdsEnoughZlibStream(const std::string &file, std::uint64_t start, std::uint64_t size,
                           const StoredData &data)
{
  const bool wholeFile = data.streamLength == UINT64_MAX;
  return (wholeFile || holdsEnough(file, cappedSum(start, data.streamLength), size, "bytes")) &&
         holdsEnough(file, data.amountPerFile,
                     zlibStreamBytes(file, start, data.streamLength, data.amountPerFile), "bytes",
                     " once inflated");
}

bool holdsEnoughWords(const std::string &file, std::uint64_t dataStart, const StoredData &data)
{
  const WordCount count = wordsOf(file, dataStart, data.amountPerFile);
  if (count.longest <= longestNrrdNumber)
    return holdsEnough(file, data.amountPerFile, count.words, "numbers");
  printUnreadable(file, "it holds a number of " + std::to_string(count.longest) +
                          " characters, longer than the " + std::to_string(longestNrrdNumber) +
                          " that ITK's NRRD reader takes safely");
  return false;
}

// Whether the data of one file, from 'start' on, hold the file's share.
// Every measure stops once it has found enough.
bool holdsEnoughFrom(const std::string &file, std::uint64_t start, std::uint64_t size, const StoredData &data)
{
  const std::uint64_t dataStart = cappedSum(start, data.skip); // of data that are not inflated
  const std::uint64_t inflatedNeeded = cappedSum(data.skip, data.amountPerFile);
  switch (data.encoding)
  {
    case DataEncoding::Raw:
      return holdsEnough(file, cappedSum(dataStart, data.amountPerFile), size, "bytes");
    case DataEncoding::GzipFile:
      return holdsEnough(file, inflatedNeeded, gzipFileBytes(file, start, inflatedNeeded), "bytes",
                         " once inflated");
    case DataEncoding::ZlibStream:
      return holdsEnoughZlibStream(file, start, size, data);
    case DataEncoding::StreamNumbers:
      return holdsEnough(file, data.amountPerFile,
                         streamNumbers(file, dataStart, data.numberType, data.amountPerFile), "numbers");
    case DataEncoding::Words:
      return holdsEnoughWords(file, dataStart, data);
    case DataEncoding::HexDigits:
      return holdsEnough(file, data.amountPerFile, hexadecimalDigits(file, dataStart, data.amountPerFile),
                         "hexadecimal digits");
    case DataEncoding::Unreadable:
      printUnreadable(file, data.unreadableBecause);
      return false;
  }
  return false;
}

// Whether one data file is there, a regular file, and holds its share of
// the image.
bool holdsItsShare(const std::string &file, const StoredData &data)
{
  struct stat info;
  if (stat(file.c_str(), &info) != 0)
  {
    printUnreadable(file, std::strerror(errno));
    return false;
  }
  if (!S_ISREG(info.st_mode))
  {
    std::cerr << notRegularMessage(file, nonRegularKindOf(file)) << "\n";
    return false;
  }
  const std::uint64_t start =
    data.linesToSkip > 0 ? offsetAfterLines(file, data.offset, data.linesToSkip) : data.offset;
  return holdsEnoughFrom(file, start, static_cast<std::uint64_t>(info.st_size), data);
}

// The size of a regular file; 0 for anything else.
std::uint64_t regularFileSize(const std::string &file)
{
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  return error ? 0 : size;
}

// The bytes that the gzip data of a file, from 'offset' on, inflate to:
// from the lengths that its members record (gzipMembers.h) where the file
// is all members, or else by inflating them, one byte beyond 'needed' at
// most.
std::uint64_t gzipDataLength(const std::string &file, std::uint64_t offset, std::uint64_t needed)
{
  const std::optional<std::uint64_t> recorded = offset == 0 ? compression::recordedInflatedBytes(file) : std::nullopt;
  return recorded ? *recorded : gzipFileBytes(file, offset, cappedSum(needed, 1));
}

// The sizes of the image whose header the IO has read, as many as the
// sizes written: an axis that the file lacks has size 1.
std::vector<std::uint64_t> sizesReadBack(const itk::ImageIOBase &io, std::size_t count)
{
  std::vector<std::uint64_t> sizes(std::max<std::size_t>(count, io.GetNumberOfDimensions()), 1);
  for (unsigned i = 0; i < io.GetNumberOfDimensions(); ++i)
    sizes[i] = io.GetDimensions(i);
  return sizes;
}

bool sameSizes(std::vector<std::uint64_t> readBack, std::vector<std::uint64_t> written)
{
  readBack.resize(std::max(readBack.size(), written.size()), 1);
  written.resize(readBack.size(), 1);
  return readBack == written;
}

// Whether the one file that holds the data of a freshly written image
// holds exactly what its header asks for: told from its size, or from the
// length that a gzip file inflates to.
WrittenImageFault faultOfWrittenData(const StoredData &data)
{
  const std::string &file = data.files[0];
  const std::uint64_t size = regularFileSize(file);
  switch (data.encoding)
  {
    case DataEncoding::Raw:
    {
      const std::uint64_t needed = cappedSum(data.offset, cappedSum(data.skip, data.amountPerFile));
      if (size == needed)
        return {};
      return {file, "it holds " + std::to_string(size) + " bytes, but its header and voxels need " +
                      std::to_string(needed)};
    }
    case DataEncoding::GzipFile:
    {
      const std::uint64_t needed = cappedSum(data.skip, data.amountPerFile);
      if (gzipDataLength(file, data.offset, needed) == needed)
        return {};
      return {file, "it is not the whole gzip file of its header and voxels"};
    }
    default:
      return {};
  }
}

} // namespace

// ITK reads images that hold less than their headers announce into
// buffers of the announced size: it reads truncated uncompressed NIfTI,
// Analyze, MetaImage, VTK and GIPL files without complaint, fills in
// zeros for compressed NIfTI and GIPL data that end early, repeats the
// last value of a VTK text file, leaves memory as it was where MetaImage
// data fail to inflate, and allocates the whole buffer before its NRRD
// reader finds the data short. Such files are refused before anything is
// allocated.
bool holdsAllVoxels(itk::ImageIOBase *io)
{
  const std::optional<StoredData> data = storedDataOf(*io);
  if (!data)
    return true;
  for (std::uint64_t i = 0; i < data->files.size(); ++i)
    if (!holdsItsShare(data->files[i], *data))
      return false;
  return true;
}

WrittenImageFault faultOfWrittenImage(const std::string &fileName, const std::vector<std::uint64_t> &sizes)
{
  for (const std::string &file : filesOfImage(fileName))
  {
    struct stat info;
    if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return {file, "it was not written"};
    if (info.st_size == 0)
      return {file, "the writer left it empty"};
  }
  itk::ImageIOBase::Pointer io = createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
  if (!io)
    return {fileName, "no reader of its format recognises what was written"};
  io->SetFileName(fileName);
  try
  {
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject &error)
  {
    return {fileName, "its header does not read back: " + std::string(error.GetDescription())};
  }
  const std::vector<std::uint64_t> readBack = sizesReadBack(*io, sizes.size());
  if (!sameSizes(readBack, sizes))
    return {fileName, "it reads back as an image of " + printedSizes(readBack) + ", not of the " +
                        printedSizes(sizes) + " written"};
  const std::optional<StoredData> data = storedDataOf(*io);
  if (!data || data->files.size() != 1)
    return {};
  return faultOfWrittenData(*data);
}

std::string printedSizes(const std::vector<std::uint64_t> &sizes)
{
  std::ostringstream text;
  text << "[";
  for (std::size_t k = 0; k < sizes.size(); ++k)
    text << (k > 0 ? ", " : "") << sizes[k];
  text << "]";
  return text.str();
}
