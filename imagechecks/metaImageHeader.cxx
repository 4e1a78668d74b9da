#include "imagechecks/metaImageHeader.h"

#include "filenames/fileNames.h"
#include "imagechecks/headerText.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace imagechecks
{

namespace
{
// Field names are matched as ITK's reader matches them: case and all.
bool isCopiedText(const std::string &key)
{
  return key == "Name" || key == "Comment" || key == "ObjectType" || key == "ObjectSubType";
}

// "LIST" as the data file: the names of the data files follow the header,
// one per line.
std::vector<std::string> listedNames(std::istream &in)
{
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line))
    if (!trimmed(line).empty())
      names.push_back(trimmed(line));
  return names;
}

DataFileList dataFilesOf(const std::string &elementDataFile, const std::string &fileName, std::istream &in)
{
  if (isLocal(elementDataFile))
    return DataFileList::fromNames("", {fileName});
  const std::string folder = folderOf(fileName);
  if (elementDataFile.rfind("LIST", 0) == 0)
    return DataFileList::fromNames(folder, listedNames(in));
  return DataFileList::fromField(folder, elementDataFile);
}
} // namespace

bool isLocal(const std::string &elementDataFile)
{
  return filenames::lowerCase(elementDataFile) == "local";
}

// Each line is "Key = Value"; ElementDataFile is the header's last line.
MetaImageHeader readMetaImageHeader(const std::string &fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  MetaImageHeader header;
  std::string line;
  for (std::uint64_t number = 1; std::getline(in, line); ++number)
  {
    const std::string::size_type equals = line.find('=');
    const std::string untrimmedKey = line.substr(0, equals);
    header.longestFieldName = std::max<std::uint64_t>(header.longestFieldName, untrimmedKey.size());
    // The reader compares field names as C strings: a name ends at its
    // first NUL, whatever follows it up to the '='.
    const std::string key = trimmed(untrimmedKey.substr(0, untrimmedKey.find('\0')));
    if (equals == std::string::npos)
    {
      // Without a '=' the reader reads the name on into the next lines,
      // whatever it holds: a line that begins with a NUL is no blank line.
      if (header.firstLineThatIsNoField == 0 && !trimmed(untrimmedKey).empty())
        header.firstLineThatIsNoField = number;
      continue;
    }
    const std::string value = trimmed(line.substr(equals + 1));
    if (key == "CompressedDataSize")
      header.compressedDataSize = value;
    if (isCopiedText(key))
      header.longestCopiedText = std::max<std::uint64_t>(header.longestCopiedText, value.size());
    if (key == "NDims")
      header.dimensionCounts.push_back(value);
    if (key != "ElementDataFile")
      continue;
    header.elementDataFile = value;
    header.length = positionAfterLine(in);
    header.dataFiles = dataFilesOf(value, fileName, in);
    break;
  }
  return header;
}

} // namespace imagechecks
