/*
 * Derives the names of series samples and of an image's companion files from text alone; only
 * imageUsesFile asks the file system, comparing each name from filesOfImage with the given file.
 * The number position depends on the output name only, so one position serves a whole series.
 */
#include "fileNames.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

bool hasSuffix(const std::string &name, const std::string &suffix)
{
  // The size test comes first because the subtraction would wrap round for a name shorter than the
  // suffix.
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name ending in ".gz" keeps its inner suffix whole, since no writer
// accepts x.nii000.gz.
std::string::size_type sampleNumberPosition(const std::string &name)
{
  const std::string::size_type lastDot = name.rfind('.');
  if (lastDot == std::string::npos)
    return name.size();
  if (hasSuffix(name, ".gz") && lastDot > 0)
  {
    // A dot in a folder's name is no inner suffix: "a.b/x.gz" gets its number before ".gz".
    const std::string::size_type fileStart = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    const std::string::size_type innerDot = name.rfind('.', lastDot - 1);
    if (innerDot != std::string::npos && innerDot >= fileStart)
      return innerDot;
  }
  return lastDot;
}

std::string sampleName(const std::string &outputName, std::string::size_type numberPosition,
                       std::uint32_t sample)
{
  char number[16];
  // Three digits are a minimum: 7 gives "007" and 1234 gives "1234".
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(sample));
  std::string name = outputName;
  return name.insert(numberPosition, number);
}

std::vector<std::string> filesOfImage(const std::string &fileName)
{
  // The companion is named whether or not it exists.
  static const char *const companions[][2] = {
    {".hdr", ".img"}, {".img", ".hdr"}, {".hdr.gz", ".img.gz"}, {".img.gz", ".hdr.gz"},
    {".mhd", ".raw"}, {".nhdr", ".raw"}, {".spr", ".sdt"}};
  std::vector<std::string> files{fileName};
  for (const auto &companion : companions)
  {
    if (hasSuffix(fileName, companion[0]))
    {
      files.push_back(fileName.substr(0, fileName.size() - std::strlen(companion[0])) + companion[1]);
      break;
    }
  }
  return files;
}

namespace
{
// An inode number is unique only within its device, so both must match. A file that is missing
// matches nothing.
bool isSameFile(const std::string &a, const std::string &b)
{
  struct stat infoA, infoB;
  return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
         infoA.st_ino == infoB.st_ino;
}
} // namespace

bool imageUsesFile(const std::string &imageName, const std::string &file)
{
  for (const std::string &imageFile : filesOfImage(imageName))
    if (isSameFile(imageFile, file))
      return true;
  return false;
}
