#include "nrrdHeader.h"

#include "headerText.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace
{
// A line without its line end, which may be "\r\n".
bool readLine(std::istream &in, std::string &line)
{
  if (!std::getline(in, line))
    return false;
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return true;
}

// "LIST" as the data file: the names of the data files fill the rest of
// the header, one per line.
std::vector<std::string> listedNames(std::istream &in)
{
  std::vector<std::string> names;
  std::string line;
  while (readLine(in, line) && !line.empty())
    names.push_back(trimmed(line));
  return names;
}

void takeField(NrrdHeader &header, const std::string &name, const std::string &value,
               const std::string &folder, std::istream &in)
{
  if (name == "encoding")
    header.encoding = lowerCase(value);
  else if (name == "line skip" || name == "lineskip")
    header.lineSkip = std::strtoull(value.c_str(), nullptr, 10);
  else if (name == "byte skip" || name == "byteskip")
    header.byteSkip = std::strtoll(value.c_str(), nullptr, 10);
  else if (name == "data file" || name == "datafile")
  {
    header.detached = true;
    header.dataFiles = value.rfind("LIST", 0) == 0 ? DataFileList::fromNames(folder, listedNames(in))
                                                   : DataFileList::fromField(folder, value);
  }
}
} // namespace

std::optional<NrrdHeader> readNrrdHeader(const std::string &fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  if (!readLine(in, line) || line.rfind("NRRD", 0) != 0)
    return std::nullopt;
  NrrdHeader header;
  const std::string folder = folderOf(fileName);
  // Fields, key/value pairs (":=") and comments run to an empty line, or
  // to the end of a detached header.
  while (readLine(in, line) && !line.empty())
  {
    if (line[0] == '#' || line.find(":=") != std::string::npos)
      continue;
    header.longestFieldLine = std::max<std::uint64_t>(header.longestFieldLine, line.size());
    const std::string::size_type colon = line.find(": ");
    if (colon != std::string::npos)
      takeField(header, line.substr(0, colon), trimmed(line.substr(colon + 2)), folder, in);
  }
  if (!header.detached)
  {
    header.dataFiles = DataFileList::fromNames("", {fileName});
    header.dataOffset = positionAfterLine(in);
  }
  return header;
}
