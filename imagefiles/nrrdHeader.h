#ifndef NRRDHEADER_H
#define NRRDHEADER_H

#include "dataFileList.h"

#include <cstdint>
#include <optional>
#include <string>

// The fields of a NRRD header that tell where its data lie and how they
// are written; the element type and the sizes are ITK's to tell. The
// header is read by this project itself because ITK's NRRD reader opens
// the data files while it reads the header, so they must be known (and
// known to be regular files) before ITK sees the header.
struct NrrdHeader
{
  std::string encoding = "raw"; // in lower case: raw, gzip, ascii, hex, ...
  // The files that hold the data: the header's own file unless the header
  // names data files of its own.
  DataFileList dataFiles;
  bool detached = false;
  std::uint64_t dataOffset = 0; // where the data begin in the header's own file
  std::uint64_t lineSkip = 0;   // lines of each data file passed over first
  std::int64_t byteSkip = 0;    // then bytes; -1: the data are the last bytes
  // The longest line of fields (comments and key/value pairs aside). ITK's
  // NRRD reader quotes a field that it cannot take in a message that it
  // formats into a buffer of 1025 characters, and writes past its end when
  // the field is long.
  std::uint64_t longestFieldLine = 0;
};

// The header of the named file; none when the file does not begin with a
// NRRD magic line.
std::optional<NrrdHeader> readNrrdHeader(const std::string &fileName);

#endif
