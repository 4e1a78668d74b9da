#include "inputChecks.h"

#include "fileNames.h"
#include "fltProbe.h"
#include "imageIOModules.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

bool exists(const std::string &file)
{
  struct stat info;
  return stat(file.c_str(), &info) == 0;
}

// "a.nrrd", or "a.nrrd … b.nrrd" for several.
std::string firstToLast(const std::vector<SampleFile> &files, std::size_t first)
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
  if (isGzipFile(input))
  {
    std::cerr << "volume-export: " << input
              << " is compressed with gzip, not an FLT file; gunzip it and give volume-export the FLT file"
              << std::endl;
    return;
  }
  // Only a name with an image format's suffix is shown to the formats:
  // some report on standard error what they meet as they probe a file.
  const itk::ImageIOBase::Pointer io =
    namesImageFormat(input) ? createImageIOFor(input, itk::IOFileModeEnum::ReadMode) : nullptr;
  if (io)
    std::cerr << "volume-export: " << input << " is a " << formatNameOf(*io)
              << " image, not an FLT file; volume-import converts it to FLT" << std::endl;
}

bool isReadableImageInput(const std::string &input)
{
  const int error = errorReadingIt(input);
  // The readers' checks refuse a folder, saying what it is.
  if ((!error && !isFltFile(input)) || error == EISDIR)
    return true;
  if (!error)
  {
    std::cerr << "volume-import: " << input
              << " is an FLT file, not an image that ITK reads; volume-export converts it" << std::endl;
    return false;
  }
  // A name that no file has stands for its numbered series.
  if (error == ENOENT && !existingSampleFiles(input).empty())
    return true;
  std::cerr << "volume-import: cannot read " << input << ": " << std::strerror(error) << std::endl;
  return false;
}

bool acceptsNumberedSeries(const std::string &input)
{
  const std::vector<SampleFile> files = existingSampleFiles(input);
  if (files.empty())
    return true;
  if (exists(input))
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
  const std::string missing = sampleName(input, sampleNumberPosition(input), static_cast<std::uint32_t>(firstMissing));
  std::cerr << "volume-import: the numbered series " << input << " stops at " << missing << ", but "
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
