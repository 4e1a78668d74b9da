#include "imagechecks/imageFileChecks.h"

#include "imagechecks/dataMeasures.h"
#include "filenames/fileNames.h"
#include "imagechecks/filesUnsafeToRead.h"
#include "compression/gzipInflation.h"
#include "iomodules/imageIOModules.h"
#include "imagechecks/storedData.h"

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

namespace imagechecks
{

namespace
{
// ITK's NRRD reader reads each number of a text NRRD file into a buffer of
// 1025 characters, and quotes one that it cannot take in a message of the
// same size: it writes past the end of either for words from about 950
// characters on. Honest numbers are far shorter than this.
constexpr std::uint64_t longestNrrdNumber = 256;

std::string unreadable(const std::string &file, const std::string &because)
{
  return "The image file " + file + " cannot be read: " + because + ".";
}

// Why the file does not hold what its header asks for, in bytes, numbers
// or digits; empty when it does.
std::string shortfall(const std::string &file, std::uint64_t needed, std::uint64_t held, const std::string &unit,
                      const std::string &remark = "")
{
  if (held >= needed)
    return "";
  return "The image file " + file + " is too short: its header asks for " + std::to_string(needed) + " " + unit +
         ", but the file holds " + std::to_string(held) + " " + unit + remark + ".";
}

// Data that break off or are damaged before they deliver what is asked
// for are too short; those that deliver it, but do not hold together to
// their end, would deliver other bytes than were compressed.
std::string inflatedShortfall(const std::string &file, std::uint64_t needed, const InflatedBytes &inflated,
                              const std::string &compression, const std::string &shortRemark)
{
  if (inflated.bytes < needed)
    return shortfall(file, needed, inflated.bytes, "bytes", shortRemark);
  if (inflated.damaged)
    return unreadable(file, "its " + compression + " data break off or are damaged, though they inflate to the " +
                              std::to_string(needed) + " bytes that its header asks for");
  return "";
}

// A stream that reaches beyond the file's end is refused before ITK's
// MetaImage reader allocates a buffer of its stated length.
std::string streamBeyondTheEnd(const std::string &file, std::uint64_t start, std::uint64_t size,
                               const StoredData &data)
{
  const bool wholeFile = data.streamLength == UINT64_MAX;
  return wholeFile ? "" : shortfall(file, cappedSum(start, data.streamLength), size, "bytes");
}

std::string zlibStreamShortfall(const std::string &file, std::uint64_t start, std::uint64_t size,
                                const StoredData &data)
{
  const std::string beyondTheEnd = streamBeyondTheEnd(file, start, size, data);
  if (!beyondTheEnd.empty())
    return beyondTheEnd;
  return inflatedDataShortfall(file, data.amountPerFile,
                               zlibStreamBytes(file, start, data.streamLength, data.amountPerFile),
                               DataEncoding::ZlibStream);
}

std::string bzip2Shortfall(const std::string &file, std::uint64_t start, std::uint64_t needed)
{
  return inflatedDataShortfall(file, needed, bzip2FileBytes(file, start, needed), DataEncoding::Bzip2File);
}

std::string wordsShortfall(const std::string &file, std::uint64_t dataStart, const StoredData &data)
{
  const WordCount count = wordsOf(file, dataStart, data.amountPerFile);
  if (count.longest <= longestNrrdNumber)
    return shortfall(file, data.amountPerFile, count.words, "numbers");
  return unreadable(file, "it holds a number of " + std::to_string(count.longest) + " characters, longer than the " +
                            std::to_string(longestNrrdNumber) + " that ITK's NRRD reader takes safely");
}

// Why the data of one file, from 'start' on, do not hold the file's share;
// empty when they do. Every measure stops once it has found enough.
std::string shortfallFrom(const std::string &file, std::uint64_t start, std::uint64_t size, const StoredData &data)
{
  const std::uint64_t dataStart = cappedSum(start, data.skip); // of data that are not inflated
  const std::uint64_t inflatedNeeded = cappedSum(data.skip, data.amountPerFile);
  switch (data.encoding)
  {
    case DataEncoding::Raw:
      return shortfall(file, cappedSum(dataStart, data.amountPerFile), size, "bytes");
    case DataEncoding::GzipFile:
      return inflatedDataShortfall(file, inflatedNeeded, gzipFileBytes(file, start, inflatedNeeded),
                                   DataEncoding::GzipFile);
    case DataEncoding::Bzip2File:
      return bzip2Shortfall(file, start, inflatedNeeded);
    case DataEncoding::ZlibStream:
      return zlibStreamShortfall(file, start, size, data);
    case DataEncoding::StreamNumbers:
      return shortfall(file, data.amountPerFile, streamNumbers(file, dataStart, data.numberType, data.amountPerFile),
                       "numbers");
    case DataEncoding::Words:
      return wordsShortfall(file, dataStart, data);
    case DataEncoding::HexDigits:
      return shortfall(file, data.amountPerFile, hexadecimalDigits(file, dataStart, data.amountPerFile),
                       "hexadecimal digits");
    case DataEncoding::Unreadable:
      return unreadable(file, data.unreadableBecause);
  }
  return unreadable(file, "its data are stored in a way unknown here");
}

// How much of the data a check reads: all that it takes to count them, or
// none, so that only the files' sizes tell uncompressed data cut short.
enum class DataMeasure
{
  Counted,
  FileSizesAlone
};

// Data that are compressed or written as text are counted only by reading
// them; what cannot be read at all is told from the header.
bool isToldFromFileSize(DataEncoding encoding)
{
  return encoding == DataEncoding::Raw || encoding == DataEncoding::Unreadable;
}

// Why one data file is not there, not a regular file, or does not hold its
// share of the image; empty when it holds its share, or where the measure
// cannot tell.
std::string shareShortfall(const std::string &file, const StoredData &data, DataMeasure measure)
{
  struct stat info;
  if (stat(file.c_str(), &info) != 0)
    return unreadable(file, std::strerror(errno));
  if (!S_ISREG(info.st_mode))
    return notRegularMessage(file, nonRegularKindOf(file));
  if (measure == DataMeasure::FileSizesAlone && !isToldFromFileSize(data.encoding))
    return "";
  const std::uint64_t start =
    data.linesToSkip > 0 ? offsetAfterLines(file, data.offset, data.linesToSkip) : data.offset;
  return shortfallFrom(file, start, static_cast<std::uint64_t>(info.st_size), data);
}

// The bytes that the gzip data of a file, from 'offset' on, inflate to:
// from the lengths that its members record (gzipMembers.h) where the file
// is all members, or else by inflating them, one byte beyond 'needed' at
// most; none when they do not hold together.
std::optional<std::uint64_t> gzipDataLength(const std::string &file, std::uint64_t offset, std::uint64_t needed)
{
  const std::optional<std::uint64_t> recorded = offset == 0 ? compression::recordedInflatedBytes(file) : std::nullopt;
  if (recorded)
    return recorded;
  const InflatedBytes inflated = gzipFileBytes(file, offset, cappedSum(needed, 1));
  return inflated.damaged ? std::nullopt : std::optional<std::uint64_t>(inflated.bytes);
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
  // Anything but a regular file counts as empty.
  const std::uint64_t size = filenames::regularFileSize(file).value_or(0);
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


std::string shortfallMeasured(itk::ImageIOBase *io, DataMeasure measure)
{
  const std::optional<StoredData> data = storedDataOf(*io);
  if (!data)
    return "";
  for (std::uint64_t i = 0; i < data->files.size(); ++i)
  {
    std::string reason = shareShortfall(data->files[i], *data, measure);
    if (!reason.empty())
      return reason;
  }
  return "";
}
} // namespace

std::string inflatedDataShortfall(const std::string &file, std::uint64_t needed, const InflatedBytes &inflated,
                                  DataEncoding encoding)
{
  if (encoding == DataEncoding::Bzip2File)
    return inflatedShortfall(file, needed, inflated, "bzip2",
                             inflated.damaged ? " once inflated, where its bzip2 data break off or are damaged"
                                              : " once inflated");
  return inflatedShortfall(file, needed, inflated, encoding == DataEncoding::ZlibStream ? "zlib" : "gzip",
                           " once inflated");
}

std::string zlibStreamBeyondItsFile(const std::string &file, std::uint64_t start, const StoredData &data)
{
  return streamBeyondTheEnd(file, start, filenames::regularFileSize(file).value_or(0), data);
}

// ITK reads images that hold less than their headers announce into
// buffers of the announced size: it reads truncated uncompressed NIfTI,
// Analyze, MetaImage, VTK, GIPL, BMP and MRC files without complaint,
// fills in zeros for compressed NIfTI and GIPL data that end early,
// repeats the last value of a VTK text file, leaves memory as it was where
// MetaImage data fail to inflate, and allocates the whole buffer before its
// NRRD and BioRad readers find the data short. Such files are refused
// before anything is allocated.
std::string voxelsMissingFrom(itk::ImageIOBase *io)
{
  return shortfallMeasured(io, DataMeasure::Counted);
}

std::string voxelsMissingByFileSizes(itk::ImageIOBase *io)
{
  return shortfallMeasured(io, DataMeasure::FileSizesAlone);
}

bool holdsAllVoxels(itk::ImageIOBase *io)
{
  const std::string reason = voxelsMissingFrom(io);
  if (!reason.empty())
    std::cerr << reason << "\n";
  return reason.empty();
}

WrittenImageFault faultOfWrittenImage(const std::string &fileName, const std::vector<std::uint64_t> &sizes)
{
  for (const std::string &file : filenames::filesOfImage(fileName))
  {
    struct stat info;
    const bool written = stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (written && info.st_size > 0)
      continue;
    const std::string doubled = filenames::doubledNiftiSuffixOf(fileName);
    if (!doubled.empty())
      return {fileName, "the suffix of its name is doubled (" + doubled +
                          "), and the NIfTI writer writes such a name under another one"};
    return {file, written ? "the writer left it empty" : "it was not written"};
  }
  itk::ImageIOBase::Pointer io = iomodules::createImageIOFor(fileName, itk::IOFileModeEnum::ReadMode);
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
  std::optional<StoredData> data = storedDataOf(*io);
  if (!data)
    data = writtenStimulateData(*io);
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

} // namespace imagechecks
