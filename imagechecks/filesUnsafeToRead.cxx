#include "imagechecks/filesUnsafeToRead.h"

#include "imagechecks/dataFileList.h"
#include "filenames/fileNames.h"
#include "imagechecks/metaImageHeader.h"
#include "imagechecks/niftiHeader.h"
#include "imagechecks/nrrdHeader.h"

#include "itkMacro.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace imagechecks
{

namespace
{
// ITK's MetaImage reader copies a field name that it does not know, and
// the text of a few fields, into buffers of 255 characters, and writes past
// their end for a longer one.
constexpr std::uint64_t longestMetaImageText = 254;
constexpr int mostMetaImageDimensions = 10;
constexpr const char *nrrdQuotes = "ITK's NRRD reader can quote in its messages";

bool beginsWithNrrdMagic(const std::string &file)
{
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::memcmp(magic, "NRRD", 4) == 0;
}

bool isMetaImageName(const std::string &fileName)
{
  return filenames::hasSuffix(fileName, ".mha") || filenames::hasSuffix(fileName, ".mhd");
}

// A whole number of dimensions that ITK's MetaImage reader takes.
bool isMetaImageDimensionCount(const std::string &text)
{
  char *end = nullptr;
  const double count = std::strtod(text.c_str(), &end);
  return end != text.c_str() && count >= 1 && count <= mostMetaImageDimensions && count == std::floor(count);
}

bool isNiftiName(const std::string &fileName)
{
  for (const char *suffix : {".nii", ".nii.gz", ".hdr", ".hdr.gz", ".img", ".img.gz"})
    if (filenames::hasSuffix(fileName, suffix))
      return true;
  return false;
}

bool isAnalyzePairName(const std::string &fileName)
{
  for (const char *suffix : {".hdr", ".hdr.gz", ".img", ".img.gz"})
    if (filenames::hasSuffix(fileName, suffix))
      return true;
  return false;
}

[[noreturn]] void refuse(const std::string &message)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, message, ITK_LOCATION);
}

void refuseIfNotRegular(const std::string &file)
{
  const std::string kind = nonRegularKindOf(file);
  if (!kind.empty())
    refuse(notRegularMessage(file, kind));
}

void refuseTooLong(const std::string &file, const std::string &what, std::uint64_t length,
                   std::uint64_t limit, const std::string &reader)
{
  if (length > limit)
    refuse("The image file " + file + " cannot be read: its header holds " + what + " of " +
           std::to_string(length) + " characters, longer than the " + std::to_string(limit) + " that " +
           reader + ".");
}

// ITK's NRRD reader quotes the name of a data file that it cannot open;
// the first one missing ends its reading, as it ends the look here.
void refuseUnquotableDataFile(const std::string &fileName, const std::string &dataFile, std::uint64_t files)
{
  if (!beginsWithNrrdMagic(fileName))
    return;
  const std::uint64_t length = quotedDataFileNameLength(fileName, dataFile);
  const std::uint64_t longest = longestQuotableDataFileName(files);
  if (length > longest)
    refuse("The image file " + fileName + " cannot be read: its header names a data file that is missing by " +
           "a name of " + std::to_string(length) + " characters, longer than the " + std::to_string(longest) +
           " that " + nrrdQuotes + ".");
}

// The files that a reader opens for an image besides the named one, once
// its header has been found fit to be read.
DataFileList checkedHeaderAndDataFilesOf(const std::string &fileName)
{
  // The magic comes first: a file of another format may hold no line end
  // for a long way.
  const std::optional<NrrdHeader> nrrd =
    beginsWithNrrdMagic(fileName) ? readNrrdHeader(fileName) : std::nullopt;
  if (nrrd)
  {
    if (nrrd->overlongField)
      refuseTooLong(fileName, nrrd->overlongField->what, nrrd->overlongField->length,
                    nrrd->overlongField->longest, nrrdQuotes);
    return nrrd->detached ? nrrd->dataFiles : DataFileList();
  }
  if (isMetaImageName(fileName))
  {
    const MetaImageHeader header = readMetaImageHeader(fileName);
    refuseTooLong(fileName, "a field name", header.longestFieldName, longestMetaImageText,
                  "ITK's MetaImage reader takes");
    refuseTooLong(fileName, "a Name, Comment, ObjectType or ObjectSubType", header.longestCopiedText,
                  longestMetaImageText, "ITK's MetaImage reader takes");
    if (header.firstLineThatIsNoField > 0)
      refuse("The image file " + fileName + " cannot be read: line " +
             std::to_string(header.firstLineThatIsNoField) +
             " of its header is no field (Key = Value), after which ITK's MetaImage reader misreads the "
             "header.");
    for (const std::string &count : header.dimensionCounts)
      if (!isMetaImageDimensionCount(count))
        refuse("The image file " + fileName + " cannot be read: its header gives NDims = " + count +
               ", where ITK's MetaImage reader takes 1 to " + std::to_string(mostMetaImageDimensions) + ".");
    return header.dataFiles;
  }
  if (isNiftiName(fileName))
  {
    const std::string headerFile = niftiHeaderFileOf(fileName);
    refuseIfNotRegular(headerFile);
    const std::optional<NiftiHeader> header = readNiftiHeader(headerFile);
    if (header && !hasUsableOrientation(*header))
      refuse("The image file " + headerFile +
             " cannot be read: its sform holds values that are not numbers or beyond 1e18, on which ITK's "
             "NIfTI reader aborts or hangs.");
    if (isAnalyzePairName(fileName))
      return DataFileList::fromNames("", {headerFile, niftiDataFileOf(headerFile, false)});
  }
  return DataFileList();
}
} // namespace

std::string nonRegularKindOf(const std::string &file)
{
  struct stat info;
  if (stat(file.c_str(), &info) != 0 || S_ISREG(info.st_mode))
    return "";
  if (S_ISDIR(info.st_mode))
    return "a folder";
  if (S_ISFIFO(info.st_mode))
    return "a FIFO";
  if (S_ISCHR(info.st_mode))
    return "a character device";
  if (S_ISBLK(info.st_mode))
    return "a block device";
  if (S_ISSOCK(info.st_mode))
    return "a socket";
  return "something else";
}

std::string notRegularMessage(const std::string &file, const std::string &kind)
{
  return "The image file " + file + " is " + kind + ", not a regular file.";
}

std::vector<std::string> refuseFilesUnsafeToRead(const std::string &fileName)
{
  refuseIfNotRegular(fileName);
  if (!filenames::exists(fileName))
    return {};
  const DataFileList files = checkedHeaderAndDataFilesOf(fileName);
  if (!files.unusablePattern().empty())
    refuse("The image file " + fileName + " cannot be read: its header names its data files by \"" +
           files.unusablePattern() +
           "\", which is no printf pattern of one integer at most 10 wide followed by a first "
           "number, a last one and a step.");
  // A header may name any number of data files; the first one missing ends
  // the look, since the reader cannot get past it either.
  std::vector<std::string> opened;
  for (std::uint64_t i = 0; i < files.size(); ++i)
  {
    opened.push_back(files[i]);
    refuseIfNotRegular(opened.back());
    if (!filenames::exists(opened.back()))
    {
      refuseUnquotableDataFile(fileName, opened.back(), files.size());
      break;
    }
  }
  return opened;
}

} // namespace imagechecks
