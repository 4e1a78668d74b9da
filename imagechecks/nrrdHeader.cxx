#include "imagechecks/nrrdHeader.h"

#include "filenames/fileNames.h"
#include "imagechecks/headerText.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace imagechecks
{

namespace
{
// ITK 5.2's NRRD reader formats each of its messages into a buffer of 1025
// characters, and quotes in them the value of a field that it cannot take,
// or the whole line of one that it does not know. The longest value of
// each field, named in lower case without spaces as the reader matches
// it, whose messages fit: measured with the reader, 9 less than the
// shortest value of all kinds of faults that broke it (the stack
// protector notices the overrun 8 characters behind the buffer), less the
// digits of an axis number or of the dimension that a message names beside
// it, for 16 axes.
struct QuotedField
{
  const char *name;
  std::uint64_t longestValue;
};
constexpr QuotedField quotedFields[] = {
  {"dimension", 959},   {"type", 974},         {"encoding", 969},         {"endian", 972},
  {"sizes", 973},       {"spacings", 970},     {"thicknesses", 967},      {"axismins", 969},
  {"axismaxs", 969},    {"centers", 960},      {"centerings", 960},       {"kinds", 967},
  {"labels", 972},      {"units", 973},        {"oldmin", 967},           {"oldmax", 967},
  {"lineskip", 959},    {"byteskip", 963},     {"space", 973},            {"spacedimension", 963},
  {"spaceunits", 967},  {"spaceorigin", 961},  {"spacedirections", 961},  {"measurementframe", 961}};
// Fields that the reader takes as they are or passes over, whatever their
// length; it quotes a data file's name only when it cannot open the file.
constexpr const char *unquotedFields[] = {"content", "sampleunits", "blocksize", "min", "max", "number", "datafile"};
// A data file field that begins with "LIST" (the reader matches those four
// characters alone) is quoted whole when no count of axes follows them.
constexpr QuotedField listOfDataFiles = {"datafile", 969};
constexpr std::uint64_t longestQuotableLine = 954;
// "couldn't open \"NAME\" (data file 1 of 1)": measured as the fields.
constexpr std::uint64_t longestQuotableDataFileOfOne = 948;

// The key of the field that a name stands for, as the reader matches it: in
// any case, each name of two words with one space between them or none.
// Any other name (other spaces, or spaces around it) names no field: its
// key is the name in lower case, spaces kept, which matches no field.
std::string fieldKey(const std::string &name)
{
  static const char *const twoWordNames[] = {
    "block size", "space dimension", "axis mins",   "axis maxs",    "old min",          "old max",  "line skip",
    "byte skip",  "sample units",    "space units", "space origin", "space directions", "measurement frame",
    "data file"};
  std::string key = filenames::lowerCase(name);
  for (const char *twoWords : twoWordNames)
    if (key == twoWords)
      key.erase(key.find(' '), 1);
  return key;
}

// The number of quoted strings ("...", \" within) that the text is made
// of, with white space around them; none for any other text.
std::optional<std::uint64_t> quotedStringCount(const std::string &text)
{
  std::uint64_t count = 0;
  for (std::string::size_type at = text.find_first_not_of(" \t"); at != std::string::npos;
       at = text.find_first_not_of(" \t", at))
  {
    if (text[at] != '"')
      return std::nullopt;
    ++at;
    while (at < text.size() && text[at] != '"')
      at += text[at] == '\\' ? 2 : 1;
    if (at >= text.size())
      return std::nullopt;
    ++at;
    ++count;
  }
  return count;
}

// The dimension of a space named by the "space" field: the named spaces
// of three axes and time have four.
std::uint64_t dimensionOfSpace(const std::string &name)
{
  const std::string key = filenames::lowerCase(trimmed(name));
  const bool withTime = key.find("time") != std::string::npos || key == "rast" || key == "last" || key == "lpst";
  return withTime ? 4 : 3;
}

// What the reader has learnt of the axes from the fields before a line:
// lists of quoted strings, one per axis, are taken whatever their length
// when they hold one string for each.
struct AxesSoFar
{
  std::uint64_t dimension = 0;
  std::uint64_t spaceDimension = 0;
};

bool isWholeQuotedList(const std::string &key, const std::string &value, const AxesSoFar &axes)
{
  const std::uint64_t expected = key == "spaceunits" ? axes.spaceDimension
                               : key == "labels" || key == "units" ? axes.dimension
                                                                  : 0;
  const std::optional<std::uint64_t> count = quotedStringCount(value);
  return expected > 0 && count && *count == expected;
}

// The reader reads a long line in pieces and puts it together as C
// strings: each piece ends at its first NUL. A line that holds a NUL may
// so reach it as any part of its other characters, which is checked as a
// line that it quotes whole, and never passed over as a key/value pair.
bool holdsANul(const std::string &line)
{
  return line.find('\0') != std::string::npos;
}

// A key/value pair ("key:=value") as the reader tells one from a field: a
// ":=" that no ": " comes before. A field whose value holds ":=" is a
// field all the same.
bool isKeyValuePair(const std::string &line)
{
  const std::string::size_type separator = line.find(":=");
  return !holdsANul(line) && separator != std::string::npos && separator < line.find(": ");
}

// The line as the reader would quote it should it fail to take it, when
// that is more than its messages hold.
std::optional<OverlongNrrdText> overlongText(const std::string &line, const AxesSoFar &axes)
{
  if (holdsANul(line))
  {
    const auto characters = static_cast<std::uint64_t>(line.size() - std::count(line.begin(), line.end(), '\0'));
    if (characters <= longestQuotableLine)
      return std::nullopt;
    return OverlongNrrdText{"a line", characters, longestQuotableLine};
  }
  const std::string::size_type colon = line.find(": ");
  const std::string key = colon == std::string::npos ? "" : fieldKey(line.substr(0, colon));
  const auto overlongValue = [&](const QuotedField &field) -> std::optional<OverlongNrrdText> {
    const std::string value = line.substr(colon + 2);
    if (value.size() <= field.longestValue || isWholeQuotedList(key, value, axes))
      return std::nullopt;
    return OverlongNrrdText{"a " + trimmed(line.substr(0, colon)) + " field", value.size(), field.longestValue};
  };
  if (key == listOfDataFiles.name && line.compare(colon + 2, 4, "LIST") == 0)
    return overlongValue(listOfDataFiles);
  for (const char *unquoted : unquotedFields)
    if (key == unquoted)
      return std::nullopt;
  for (const QuotedField &field : quotedFields)
    if (key == field.name)
      return overlongValue(field);
  if (line.size() <= longestQuotableLine)
    return std::nullopt;
  return OverlongNrrdText{"a line", line.size(), longestQuotableLine};
}

void learnAxes(AxesSoFar &axes, const std::string &name, const std::string &value)
{
  const std::string key = fieldKey(name);
  if (key == "dimension")
    axes.dimension = std::strtoull(value.c_str(), nullptr, 10);
  else if (key == "spacedimension")
    axes.spaceDimension = std::strtoull(value.c_str(), nullptr, 10);
  else if (key == "space")
    axes.spaceDimension = dimensionOfSpace(value);
}


// A line without its line end, which is "\n", "\r\n" or a "\r" alone, as
// the reader splits lines.
bool readLine(std::istream &in, std::string &line)
{
  constexpr std::istream::int_type end = std::istream::traits_type::eof();
  std::istream::int_type c = in.get();
  if (c == end)
    return false;
  line.clear();
  for (; c != end && c != '\n' && c != '\r'; c = in.get())
    line += static_cast<char>(c);
  if (c == '\r' && in.peek() == '\n')
    in.get();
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
  const std::string key = fieldKey(name);
  if (key == "encoding")
    header.encoding = filenames::lowerCase(value);
  else if (key == "endian")
    header.endian = filenames::lowerCase(value);
  else if (key == "kinds")
  {
    std::istringstream words(filenames::lowerCase(value));
    header.kinds.assign(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  else if (key == "lineskip")
    header.lineSkip = std::strtoull(value.c_str(), nullptr, 10);
  else if (key == "byteskip")
    header.byteSkip = std::strtoll(value.c_str(), nullptr, 10);
  else if (key == "datafile")
  {
    header.detached = true;
    header.dataFiles = value.rfind("LIST", 0) == 0 ? DataFileList::fromNames(folder, listedNames(in))
                                                   : DataFileList::fromField(folder, value);
  }
}
} // namespace

std::string headerOfRawData(const std::string &fileName, const std::string &dataFile)
{
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  readLine(in, line);
  std::string header = line + "\n";
  while (readLine(in, line) && !line.empty())
  {
    const std::string::size_type colon = line.find(": ");
    const bool field = line[0] != '#' && !isKeyValuePair(line) && colon != std::string::npos;
    const std::string key = field ? fieldKey(line.substr(0, colon)) : "";
    // A list of data files takes the rest of the header.
    if (key == "datafile" && line.compare(colon + 2, 4, "LIST") == 0)
      break;
    if (key != "datafile" && key != "encoding" && key != "lineskip" && key != "byteskip")
      header += line + "\n";
  }
  return header + "encoding: raw\ndata file: " + dataFile + "\n";
}

std::uint64_t quotedDataFileNameLength(const std::string &headerFile, const std::string &dataFile)
{
  const bool behindCurrentFolder = folderOf(headerFile).empty() && dataFile.compare(0, 1, "/") != 0;
  return dataFile.size() + (behindCurrentFolder ? 2 : 0);
}

std::uint64_t longestQuotableDataFileName(std::uint64_t files)
{
  const std::uint64_t digits = std::to_string(files).size();
  return longestQuotableDataFileOfOne - 2 * (digits - 1);
}

std::optional<NrrdHeader> readNrrdHeader(const std::string &fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  // The magic first, so that the first line of a file of another format
  // (gigabytes of voxels without a line break) is never read whole.
  char magic[4];
  if (!in.read(magic, sizeof magic) || std::string(magic, sizeof magic) != "NRRD")
    return std::nullopt;
  std::string line;
  readLine(in, line);
  NrrdHeader header;
  AxesSoFar axes;
  const std::string folder = folderOf(fileName);
  // Fields, key/value pairs (":=") and comments run to an empty line, or
  // to the end of a detached header.
  while (readLine(in, line) && !line.empty())
  {
    if (line[0] == '#' || isKeyValuePair(line))
      continue;
    if (!header.overlongField)
      header.overlongField = overlongText(line, axes);
    const std::string::size_type colon = line.find(": ");
    if (colon == std::string::npos)
      continue;
    learnAxes(axes, line.substr(0, colon), line.substr(colon + 2));
    takeField(header, line.substr(0, colon), trimmed(line.substr(colon + 2)), folder, in);
  }
  if (!header.detached)
  {
    header.dataFiles = DataFileList::fromNames("", {fileName});
    header.dataOffset = positionAfterLine(in);
  }
  return header;
}

} // namespace imagechecks
