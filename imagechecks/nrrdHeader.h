#ifndef NRRDHEADER_H
#define NRRDHEADER_H

#include "imagechecks/dataFileList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagechecks
{

// Text of a header longer than ITK's NRRD reader can quote.
struct OverlongNrrdText
{
  std::string what; // "a line", "a units field", ...
  std::uint64_t length = 0;
  std::uint64_t longest = 0; // the longest that the reader's message holds
};

// The fields of a NRRD header that tell where its data lie and how they
// are written; the element type and the sizes are ITK's to tell. The
// header is read by this project itself because ITK's NRRD reader opens
// the data files while it reads the header, so they must be known (and
// known to be regular files) before ITK sees the header.
struct NrrdHeader
{
  std::string encoding = "raw"; // in lower case: raw, gzip, ascii, hex, ...
  std::string endian;           // in lower case: "big", "little", or empty where the header gives none
  std::vector<std::string> kinds; // of the axes, in lower case, as the kinds field gives them; empty without one
  // The files that hold the data: the header's own file unless the header
  // names data files of its own.
  DataFileList dataFiles;
  bool detached = false;
  std::uint64_t dataOffset = 0; // where the data begin in the header's own file
  std::uint64_t lineSkip = 0;   // lines of each data file passed over first
  std::int64_t byteSkip = 0;    // then bytes; -1: the data are the last bytes
  // The first field line that ITK's NRRD reader, should it fail to take
  // it, would quote in a message longer than the buffer of 1025
  // characters into which it formats its messages: it writes past the
  // buffer's end. None when every field fits.
  std::optional<OverlongNrrdText> overlongField;
};

// The length of a data file's name as ITK's NRRD reader quotes it when it
// cannot open the file (a name in the current folder behind "./"), and the
// longest that its message holds, for a header of 'files' data files.
std::uint64_t quotedDataFileNameLength(const std::string &headerFile, const std::string &dataFile);
std::uint64_t longestQuotableDataFileName(std::uint64_t files);

// The header of the named file; none when the file does not begin with a
// NRRD magic line.
std::optional<NrrdHeader> readNrrdHeader(const std::string &fileName);

// The header of the named NRRD file as a detached header of the same
// image, its data raw in dataFile: its fields and keys but those that
// tell where the data lie and how they are encoded.
std::string headerOfRawData(const std::string &fileName, const std::string &dataFile);

} // namespace imagechecks

#endif
