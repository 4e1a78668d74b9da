#include "tools/inputChecks.h"

#include "filenames/fileNames.h"
#include "fltfile/fltHeader.h"
#include "fltfile/fltProbe.h"
#include "iomodules/imageIOModules.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tools
{

namespace
{
bool isGzipFile(const std::string &file)
{
  std::ifstream in(file, std::ios::binary);
  unsigned char magic[2] = {};
  return in.read(reinterpret_cast<char *>(magic), 2) && magic[0] == 0x1f && magic[1] == 0x8b;
}

// Why a file cannot be read, as an errno value: EISDIR for a folder; 0
// when it can, or when it is another kind of file (a FIFO, a device),
// which is never opened to find out.
int errorReadingIt(const std::string &file)
{
  struct stat info;
  if (stat(file.c_str(), &info) != 0)
    return errno;
  if (S_ISDIR(info.st_mode))
    return EISDIR;
  return S_ISREG(info.st_mode) && access(file.c_str(), R_OK) != 0 ? errno : 0;
}

// The name that users know the image format of the file by (NIfTI), or
// empty when it is no image that ITK reads. Only a name with an image
// format's suffix is shown to the formats: some report on standard error
// what they meet as they probe a file.
std::string imageFormatName(const std::string &file)
{
  const itk::ImageIOBase::Pointer io =
    iomodules::namesImageFormat(file) ? iomodules::createImageIOFor(file, itk::IOFileModeEnum::ReadMode) : nullptr;
  return io ? iomodules::formatNameOf(*io) : "";
}

// Whether the file's first word is no dimension count of an FLT file in
// either byte order: then the file is no FLT file at all (a text, an image
// of an unknown suffix), which the FLT reader's line does not say.
bool startsWithoutDimensionCount(const std::string &file)
{
  std::ifstream in(file, std::ios::binary);
  fltfile::Header header;
  return fltfile::readHeaderWords(in, header) == fltfile::HeaderWords::DimensionCount;
}

// The first four bytes of the file when all are printable ASCII (a text
// file's), else empty.
std::string leadingText(const std::string &file)
{
  std::ifstream in(file, std::ios::binary);
  char bytes[4] = {};
  if (!in.read(bytes, sizeof bytes))
    return "";
  const std::string text(bytes, sizeof bytes);
  for (const char byte : text)
    if (byte < ' ' || byte > '~')
      return "";
  return text;
}

// Says why a file whose first word is no dimension count is no FLT file:
// a text by its first letters, which read as a number say nothing, other
// bytes in the words of the header check.
void explainMissingDimensionCount(const std::string &file)
{
  const std::string text = leadingText(file);
  if (!text.empty())
  {
    std::cerr << "volume-export: " << file << " is not an FLT file: it begins with the text \"" << text
              << "\", not with a dimension count of 3 or 4" << std::endl;
    return;
  }
  try
  {
    fltfile::readCheckedHeader(file);
  }
  catch (const fltfile::FormatError &error)
  {
    std::cerr << "volume-export: " << error.what() << std::endl;
  }
}

// "a.nrrd", or "a.nrrd … b.nrrd" for several.
std::string firstToLast(const std::vector<filenames::SampleFile> &files, std::size_t first)
{
  std::string text = files[first].name;
  if (files.size() - first > 1)
    text += " \u2026 " + files.back().name;
  return text;
}
} // namespace

void explainNotAnFltFile(const std::string &input)
{
  if (const int error = errorReadingIt(input))
  {
    std::cerr << "volume-export: cannot read " << input << ": " << std::strerror(error) << std::endl;
    return;
  }
  // An image first: a .nii.gz is compressed with gzip too, but
  // volume-import reads it as it is.
  const std::string format = imageFormatName(input);
  if (!format.empty())
  {
    std::cerr << "volume-export: " << input << " is a " << format
              << " image, not an FLT file; volume-import converts it to FLT" << std::endl;
    return;
  }
  if (isGzipFile(input))
  {
    std::cerr << "volume-export: " << input
              << " is compressed with gzip, not an FLT file; gunzip it and give volume-export the FLT file"
              << std::endl;
    return;
  }
  if (startsWithoutDimensionCount(input))
    explainMissingDimensionCount(input);
}

bool argumentsLookSwapped(const std::string &input, const std::string &output)
{
  if (!filenames::hasSuffix(filenames::withLowerCaseSuffix(output), ".flt") || errorReadingIt(input))
    return false;
  const std::string format = imageFormatName(input);
  if (format.empty())
    return false;
  std::cerr << "volume-export: the arguments look swapped: " << input << " is a " << format << " image and "
            << output << " names an FLT file; volume-export reads an FLT file first (volume-export " << output
            << " " << input << "), and volume-import converts an image to FLT (volume-import " << input << " "
            << output << ")" << std::endl;
  return true;
}

bool isReadableImageInput(const std::string &input)
{
  const int error = errorReadingIt(input);
  // The readers' checks refuse a folder, saying what it is.
  if ((!error && !fltfile::isFltFile(input)) || error == EISDIR)
    return true;
  if (!error)
  {
    std::cerr << "volume-import: " << input
              << " is an FLT file, not an image that ITK reads; volume-export converts it" << std::endl;
    return false;
  }
  // A name that no file has stands for its numbered series.
  if (error == ENOENT && !filenames::existingSampleFiles(input).empty())
    return true;
  std::cerr << "volume-import: cannot read " << input << ": " << std::strerror(error) << std::endl;
  return false;
}

bool acceptsNumberedSeries(const std::string &input)
{
  const std::vector<filenames::SampleFile> files = filenames::existingSampleFiles(input);
  if (files.empty())
    return true;
  if (filenames::exists(input))
  {
    std::cerr << "volume-import: reading " << input << ", not the numbered series " << firstToLast(files, 0)
              << " beside it" << std::endl;
    return true;
  }
  std::size_t firstMissing = 0;
  while (firstMissing < files.size() && files[firstMissing].sample == firstMissing)
    ++firstMissing;
  if (firstMissing == files.size())
    return true;
  const std::string missing = filenames::sampleName(input, filenames::sampleNumberPosition(input), static_cast<std::uint32_t>(firstMissing));
  std::cerr << "volume-import: the numbered series " << input << " has a gap: " << missing << " is missing; "
            << firstToLast(files, firstMissing) << (files.size() - firstMissing > 1 ? " exist" : " exists")
            << std::endl;
  return false;
}

void warnOfUnknownByteOrder(const char *tool, const char *word, const char *meaning)
{
  if (word[0] != 'b' && word[0] != 'l')
    std::cerr << tool << ": byte order word '" << word << "' is not b or l: " << meaning << std::endl;
}

void warnOfByteOrderAgainstHeader(const char *tool, const char *word, const std::string &file, bool valuesBigEndian,
                                  bool headerBigEndian)
{
  const auto order = [](bool bigEndian) { return bigEndian ? "big-endian" : "little-endian"; };
  if (valuesBigEndian != headerBigEndian)
    std::cerr << tool << ": byte order word '" << word << "' reads the values of " << file << " "
              << order(valuesBigEndian) << ", but its header is " << order(headerBigEndian) << std::endl;
}

} // namespace tools
