/*
 * Works out which files belong to an image name and which of them are on disk. Most of it rests on
 * sampleNumberPosition(), which finds where the suffix starts: sample numbers are inserted there,
 * and the suffix is lowered from there to be compared in any case. filesOfImage() adds the
 * companion file of a two-file format, and existingSampleFiles() searches the folder for numbered
 * names. olderFilesOf() and olderFilesOfViews() join the two to list files on disk that the
 * current output did not write.
 */
#include "filenames/fileNames.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <iterator>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

namespace filenames
{

bool hasSuffix(const std::string &name, const std::string &suffix)
{
  return name.size() >= suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A name ending in ".gz" (in any case) keeps its inner suffix whole, since
// no writer accepts x.nii000.gz.
std::string::size_type sampleNumberPosition(const std::string &name)
{
  const std::string::size_type lastDot = name.rfind('.');
  if (lastDot == std::string::npos)
    return name.size();
  // For x.nii.gz the last dot is at 5 and 5 + 3 is the size 8, so the inner dot at 1 is looked
  // for. A name that is just ".gz" is kept out, since lastDot - 1 would wrap around.
  if (lastDot > 0 && lastDot + 3 == name.size() && std::tolower(static_cast<unsigned char>(name[lastDot + 1])) == 'g' &&
      std::tolower(static_cast<unsigned char>(name[lastDot + 2])) == 'z')
  {
    // The inner dot must lie in the file's own name: in a.b/x.gz the dot at 1 belongs to the
    // folder, so the one at 5 is returned.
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
  // Three digits at least, more when needed: x.nii.gz with position 1 gives x007.nii.gz for 7 and
  // x1234.nii.gz for 1234.
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(sample));
  std::string name = outputName;
  return name.insert(numberPosition, number);
}

std::string withLowerCaseSuffix(const std::string &name)
{
  std::string lowered = name;
  const std::string::size_type numberPosition = sampleNumberPosition(name);
  if (numberPosition < name.size() && name[numberPosition] == '.')
    std::transform(lowered.begin() + static_cast<std::ptrdiff_t>(numberPosition), lowered.end(),
                   lowered.begin() + static_cast<std::ptrdiff_t>(numberPosition),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::vector<std::string> filesOfImage(const std::string &fileName)
{
  static const char *const companions[][2] = {
    {".hdr", ".img"}, {".img", ".hdr"}, {".hdr.gz", ".img.gz"}, {".img.gz", ".hdr.gz"},
    {".mhd", ".raw"}, {".nhdr", ".raw"}, {".spr", ".sdt"}};
  std::vector<std::string> files{fileName};
  const std::string lowered = withLowerCaseSuffix(fileName);
  for (const auto &companion : companions)
  {
    // At most one row can match, whatever their order: the dot in each suffix keeps .nhdr from
    // matching .hdr, and .hdr.gz does not end in .hdr.
    if (hasSuffix(lowered, companion[0]))
    {
      // Cut from the name as given, so Scan.HDR is paired with Scan.img: the stem keeps its case,
      // the companion's suffix is lower-case.
      files.push_back(fileName.substr(0, fileName.size() - std::strlen(companion[0])) + companion[1]);
      break;
    }
  }
  return files;
}

namespace
{
// The suffix of the NIfTI family that ends the lower-case name; empty for
// none.
std::string niftiSuffixEnding(const std::string &lowered)
{
  static const char *const suffixes[] = {".nii.gz", ".hdr.gz", ".img.gz", ".nii", ".hdr", ".img"};
  for (const char *suffix : suffixes)
    if (hasSuffix(lowered, suffix))
      return suffix;
  return "";
}
} // namespace

std::string doubledNiftiSuffixOf(const std::string &name)
{
  // The whole name is lowered, because withLowerCaseSuffix() would leave the first suffix of
  // x.NII.nii.gz as it is. The result is cut from the original name: here ".NII.nii.gz".
  std::string lowered = name;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string outer = niftiSuffixEnding(lowered);
  if (outer.empty())
    return "";
  const std::string inner = niftiSuffixEnding(lowered.substr(0, lowered.size() - outer.size()));
  if (inner.empty())
    return "";
  return name.substr(name.size() - inner.size() - outer.size());
}

bool isHeaderOfDataFile(const std::string &fileName)
{
  static const char *const headers[] = {".hdr", ".hdr.gz", ".mhd", ".nhdr", ".spr"};
  const std::string lowered = withLowerCaseSuffix(fileName);
  return std::any_of(std::begin(headers), std::end(headers),
                     [&](const char *suffix) { return hasSuffix(lowered, suffix); });
}

bool namesDataFileByPath(const std::string &fileName)
{
  return hasSuffix(withLowerCaseSuffix(fileName), ".spr");
}

std::string lowerCase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool exists(const std::string &path)
{
  // Follows links, so a link whose target is gone does not exist here, though existsOrIsLink()
  // finds it.
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::optional<std::uint64_t> regularFileSize(const std::string &path)
{
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error))
    return std::nullopt;
  // The file may vanish after the check above; the error code then gives an empty result instead
  // of an exception.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? std::nullopt : std::optional<std::uint64_t>(size);
}

bool existsOrIsLink(const std::string &path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool isSameFile(const std::string &a, const std::string &b)
{
  // Device and inode numbers see through links and different spellings of a path; a file that
  // cannot be examined equals none.
  struct stat infoA, infoB;
  return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
         infoA.st_ino == infoB.st_ino;
}

bool imageUsesFile(const std::string &imageName, const std::string &file)
{
  for (const std::string &imageFile : filesOfImage(imageName))
    if (isSameFile(imageFile, file))
      return true;
  return false;
}

std::vector<SampleFile> existingSampleFiles(const std::string &name)
{
  const std::string::size_type numberPosition = sampleNumberPosition(name);
  const std::string::size_type slash = name.rfind('/', numberPosition == 0 ? 0 : numberPosition - 1);
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string::size_type stemStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string stem = name.substr(stemStart, numberPosition - stemStart);
  const std::string suffix = name.substr(numberPosition);
  std::vector<SampleFile> files;
  DIR *entries = opendir(folder.c_str());
  if (!entries)
    return files;
  while (const dirent *entry = readdir(entries))
  {
    const std::string entryName = entry->d_name;
    // The size check demands at least one character between stem and suffix, and keeps the two
    // from overlapping in a short name.
    if (entryName.size() <= stem.size() + suffix.size() || entryName.compare(0, stem.size(), stem) != 0 ||
        !hasSuffix(entryName, suffix))
      continue;
    const std::string number = entryName.substr(stem.size(), entryName.size() - stem.size() - suffix.size());
    // Ten digits are enough for the largest sample, 4294967295, and keep std::stoull from
    // overflowing.
    if (number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const unsigned long long sample = std::stoull(number);
    const std::string path = name.substr(0, stemStart) + entryName;
    // Only the spelling that sampleName() itself produces counts: for x.nii, x007.nii is taken,
    // while x7.nii and x0007.nii are passed over.
    if (sample <= UINT32_MAX && sampleName(name, numberPosition, static_cast<std::uint32_t>(sample)) == path)
      files.push_back({static_cast<std::uint32_t>(sample), path});
  }
  closedir(entries);
  // By number, since readdir gives no useful order and by name x1000 would come before x999.
  std::sort(files.begin(), files.end(), [](const SampleFile &a, const SampleFile &b) { return a.sample < b.sample; });
  return files;
}

std::vector<std::string> olderFilesOf(const std::string &name, const std::vector<std::string> &written)
{
  std::vector<std::string> images{name};
  for (const SampleFile &file : existingSampleFiles(name))
    images.push_back(file.name);
  std::vector<std::string> older;
  for (const std::string &image : images)
  {
    // Compared as text, so 'written' must spell its paths as 'name' does. With x000.nii and
    // x001.nii written, an x002.nii left in the folder is listed.
    if (std::find(written.begin(), written.end(), image) != written.end())
      continue;
    for (const std::string &file : filesOfImage(image))
      if (existsOrIsLink(file))
        older.push_back(file);
  }
  return older;
}

std::vector<std::string> olderFilesOfViews(const std::string &name, const std::vector<std::string> &written)
{
  std::vector<std::string> older = olderFilesOf(name, written);
  for (const std::string &view : written)
  {
    const std::vector<std::string> files = filesOfImage(view);
    // Skips the first entry, which filesOfImage() makes the view itself, so only companions are
    // added: for a written v.hdr, a v.img that is there.
    std::copy_if(files.begin() + 1, files.end(), std::back_inserter(older), existsOrIsLink);
  }
  return older;
}

} // namespace filenames
